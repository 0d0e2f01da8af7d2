#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QThread;

namespace kestrune::wifi {

class WiFiPortalCore;

// Shares one local folder with browsers on the local network over plain HTTP, behind a random
// token path. One object serves exactly one start: a new start makes a new object, so every start
// has a new token and a stopped portal is never started again.
//
// The listener, the connections and their timers live on the portal's own thread. The main thread
// creates the portal, starts and stops it (each a blocking hop onto that thread, never the other
// way round) and is the only writer of the published values, which reach it as queued calls that
// are dropped once their start was stopped.
class WiFiPortal : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { starting, ready, stopped, failed };
        Kind kind = Kind::starting;
        // The failure's description, shown unchanged.
        QString message;

        static State starting() { return {}; }
        static State ready() { return {Kind::ready, {}}; }
        static State stopped() { return {Kind::stopped, {}}; }
        static State failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const State&, const State&) = default;
    };

    struct Options {
        std::chrono::milliseconds headerTimeout{15000};
        std::chrono::milliseconds inactivityTimeout{60000};
        std::chrono::milliseconds idleTimeout{900000};
        // 0: the system chooses the port.
        quint16 port = 0;
        // Empty: the file system's free space of the shared folder.
        std::function<std::optional<qint64>(int folderFd)> availableBytes;
        // Empty: this computer's address on the local network.
        std::function<QString()> hostAddress;
        // Empty: the template among the resources.
        QString templatePath;
        // Empty: the interface language's tables.
        std::function<QString(const QString&)> localize;
    };

    explicit WiFiPortal(QString folder, QObject* parent = nullptr);
    WiFiPortal(QString folder, Options options, QObject* parent = nullptr);
    ~WiFiPortal() override;

    const State& state() const { return state_; }
    // "http://host:port/token/" once ready; kept after a stop.
    const QString& address() const { return address_; }
    int transferredFiles() const { return transferredFiles_; }
    const QString& folder() const { return folder_; }
    const QString& token() const { return token_; }
    // Called on the main thread after the portal stopped itself for being idle.
    void setOnAutomaticStop(std::function<void()> callback) { onAutomaticStop_ = std::move(callback); }

    // Opens the folder and starts the listener. Throws FileSystemError for a folder that cannot be
    // opened (a symbolic link, a file, a missing path) and EALREADY for a second start.
    void start();
    // Stops at once: listener, connections and folder closed before it returns. Harmless on a
    // portal that never started or already stopped.
    void stop();

signals:
    void changed();

private:
    friend class WiFiPortalCore;
    // Applies a change carried over from the portal thread, unless its start was stopped since.
    void applyFromCore(quint64 generation, const std::function<void(WiFiPortal&)>& change);
    void finishFromCore(quint64 startGeneration, quint64 stoppedGeneration, State state, bool automatic);

    const QString folder_;
    const QString token_;
    State state_;
    QString address_;
    int transferredFiles_ = 0;
    std::function<void()> onAutomaticStop_;
    quint64 presentationGeneration_ = 0;
    QThread* thread_ = nullptr;
    WiFiPortalCore* core_ = nullptr;
};

} // namespace kestrune::wifi
