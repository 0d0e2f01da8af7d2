/*
 * Relays logind's sleep signal and holds a delay inhibitor as a file descriptor fetched by an
 * asynchronous call. The latest wish and the outstanding call are tracked apart, so taking and
 * releasing may alternate while an answer is pending. Subscribing and inhibiting don't depend on
 * each other.
 */
#include "app/system_sleep.h"

#include "base/kestrune_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace kestrune {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleep::LogindSleep(QObject* parent)
    : SystemSleep(parent) {}

LogindSleep::~LogindSleep() {
    unsubscribe();
}

void LogindSleep::subscribe() {
    if (subscribed_)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // A failed connect leaves the flag false, so a later subscribe() tries again.
    subscribed_ = bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                              this, SLOT(onPrepareForSleep(bool)));
}

void LogindSleep::unsubscribe() {
    if (!subscribed_)
        return;
    // The arguments must match those of the connect in subscribe(), or the slot stays connected.
    QDBusConnection::systemBus().disconnect(logindService, logindPath, logindManager,
                                            QStringLiteral("PrepareForSleep"), this,
                                            SLOT(onPrepareForSleep(bool)));
    subscribed_ = false;
}

void LogindSleep::onPrepareForSleep(bool sleeping) {
    emit prepareForSleep(sleeping);
}

void LogindSleep::takeInhibitor() {
    // Set before the early return: take, release, take during one pending call sends a single
    // request, and its answer is kept.
    wanted_ = true;
    if (inhibitor_.isValid() || requesting_)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(logindService, logindPath, logindManager, QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode, in that order.
    call << QStringLiteral("sleep") << QStringLiteral("Kestrune")
         << QStringLiteral("Interrupting transfers and closing the device before sleep")
         << QStringLiteral("delay");
    // Asked without blocking the main thread; the answer carries the descriptor to keep.
    requesting_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        // Deferred because the watcher is still emitting this signal.
        done->deleteLater();
        // Cleared before the error check, so after a failure the next takeInhibitor() can ask
        // again.
        requesting_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        if (reply.isError()) {
            KestruneLog::warn(QStringLiteral("sleep.inhibit.failed error=") + reply.error().name());
            return;
        }
        if (wanted_)
            inhibitor_ = reply.value();
    });
}

void LogindSleep::releaseInhibitor() {
    wanted_ = false;
    inhibitor_ = QDBusUnixFileDescriptor();
}

} // namespace kestrune
