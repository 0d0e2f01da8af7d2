#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>
#include <variant>

namespace kestrune {

// One device operation at a time, and none unless the policy allows it. A caller acquires a
// token, holds it while its operation runs and releases it at the end. Main thread, no locks.
class OperationAdmissionController : public QObject {
    Q_OBJECT

public:
    enum class Kind { read, exportFiles, mutate };
    // Why an operation was refused; it carries no text of its own.
    enum class Reject { busy, notReady, denied };

    struct Token {
        QUuid rawValue;
        friend bool operator==(const Token&, const Token&) = default;
    };

    // Decides before anything else whether an operation of the kind may start.
    using Policy = std::function<std::optional<Reject>(Kind)>;

    // Without a policy every kind is admitted.
    explicit OperationAdmissionController(Policy policy = {}, QObject* parent = nullptr);

    void setPolicy(Policy policy);

    // A new token, or the refusal: the policy's first, then busy while a token is out. A refusal
    // changes nothing.
    std::variant<Token, Reject> acquire(Kind kind);
    // Clears the current token only when it is the one given: a stale or foreign token never
    // ends someone else's operation.
    void release(const Token& token);

    const std::optional<Token>& current() const { return current_; }

signals:
    void currentChanged();

private:
    Policy policy_;
    std::optional<Token> current_;
};

class DeviceSessionController;

// The policy of the running application: whatever the kind, operations start only while the
// session controller is ready; a controller that is gone is not ready.
OperationAdmissionController::Policy readySessionPolicy(QPointer<DeviceSessionController> sessionController);

} // namespace kestrune
