#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace kestrune {

// What the run-time needs of the system's sleep: the will-sleep and did-wake notifications and a
// delay inhibitor, which holds the sleep back until it is released (the system gives up waiting
// after its own limit). Main thread.
class SystemSleep : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts and stops delivering the notifications.
    virtual void subscribe() = 0;
    virtual void unsubscribe() = 0;
    // Takes the inhibitor unless one is held; releasing one that is not held does nothing.
    virtual void takeInhibitor() = 0;
    virtual void releaseInhibitor() = 0;
    virtual bool holdsInhibitor() const = 0;

signals:
    // True just before the system sleeps, false after it woke.
    void prepareForSleep(bool sleeping);
};

// systemd-logind over the system bus: its PrepareForSleep signal and a "delay" inhibitor for
// "sleep". Without a system bus (or without logind) it does nothing, and the application runs
// without it.
class LogindSleep final : public SystemSleep {
    Q_OBJECT

public:
    explicit LogindSleep(QObject* parent = nullptr);
    ~LogindSleep() override;

    void subscribe() override;
    void unsubscribe() override;
    void takeInhibitor() override;
    void releaseInhibitor() override;
    bool holdsInhibitor() const override { return inhibitor_.isValid(); }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool subscribed_ = false;
    // Whether the inhibitor should be held: an answer that arrives after a release is dropped.
    bool wanted_ = false;
    bool requesting_ = false;
    // Closing the descriptor releases the inhibitor.
    QDBusUnixFileDescriptor inhibitor_;
};

} // namespace kestrune
