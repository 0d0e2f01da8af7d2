#pragma once

#include "connection/browser_file_service.h"
#include "connection/connection_test_support.h"

#include <QList>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune::testing {

// The result of a flow run to its end, or where it stands.
struct FlowOutcome {
    bool done = false;
    std::exception_ptr error;
};
QCoro::Task<void> collect(QCoro::Task<void> flow, FlowOutcome* outcome);

// A file service whose answers the test gives one by one. Every load waits until the test
// resolves or fails it; leases stay current until the connection is dropped.
class ScriptedFileService final : public BrowserFileService {
public:
    struct Call {
        enum class Kind { load, staleFallback } kind = Kind::load;
        BrowserLocation location;
        bool refreshStorages = false;
        BrowserLease lease;
        bool answered = false;
        std::optional<BrowserListing> listing;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

    // Fails every load still waiting as cancelled, as a real service does when it goes, so that
    // no flow stays suspended (and leaked) after the test.
    ~ScriptedFileService() override;

    std::optional<BrowserLease> currentLease() override;
    QCoro::Task<BrowserListing> load(BrowserLocation location, bool refreshStorages, BrowserLease lease,
                                     std::stop_token token = {}) override;
    QCoro::Task<BrowserListing> loadStaleFallback(BrowserLocation location, BrowserLease lease,
                                                  std::stop_token token = {}) override;
    bool isCurrent(const BrowserLease& lease) const override;
    QCoro::Task<void> disconnectIfUnhealthy(BrowserLease lease) override;

    // Answers the call with that index.
    void resolve(int call, BrowserListing listing);
    void fail(int call, std::exception_ptr error);
    // Every lease handed out so far stops being current.
    void dropConnection() { ++connection; }

    bool ready = true;
    // What disconnectIfUnhealthy finds: a session that is no longer open drops the connection.
    bool sessionOpen = true;
    int unhealthyChecks = 0;
    quint64 connection = 1;
    QList<std::shared_ptr<Call>> calls;

private:
    QCoro::Task<BrowserListing> wait(std::shared_ptr<Call> call);
};

} // namespace kestrune::testing
