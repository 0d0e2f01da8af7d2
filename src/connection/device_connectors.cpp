/*
 * Supplies the functions a DeviceSessionController works with: how to find devices, open a
 * session, wait, and decide on connecting by itself. Each factory returns a lambda that holds its
 * settings by value, and most of these start one of the coroutines below. Blocking work goes
 * through runOnDevice, and the coroutine awaits its result. The caller's stop token travels along
 * the whole path, so a stop can end an attempt at several points. Attempts of one connector share
 * the same upload temporaries and, over USB, the same activity.
 */
#include "connection/device_connectors.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "connection/run_on_device.h"
#include "connection/simulator_connector.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace kestrune {

namespace {

// Takes its parameters by value because a coroutine can outlive the call that started it; its
// frame then owns them.
QCoro::Task<std::shared_ptr<DeviceSessionBoundary>>
openOverUSB(USBMTPDeviceDescriptor device, bool requestingRelease, std::stop_token token,
            std::shared_ptr<LeftUploadTemporaries> leftTemporaries,
            std::function<USBMTPTransport::Environment()> makeEnvironment,
            std::shared_ptr<ConnectingActivity> activity) {
    auto work = runOnDevice([device, requestingRelease, token, leftTemporaries, makeEnvironment,
                             activity]() -> std::shared_ptr<DeviceSessionBoundary> {
        // Made anew inside the work for each attempt, so the open can take it over by move.
        USBMTPTransport::Environment environment = makeEnvironment();
        if (activity) {
            // The hook holds its own reference to the activity, so it stays valid for as long as
            // the transport keeps the environment.
            environment.readingAway = [activity](const USBMTPTransport::ReadingAway& reading) {
                activity->report(reading);
            };
        }
        // Also when the open fails or stops in the middle.
        const auto over = qScopeGuard([&activity] {
            // Runs when the whole work ends, after the handshake too, and clears the last reading
            // report.
            if (activity)
                activity->report(std::nullopt);
        });
        // Shared between the stop callback and the session. The open receives the token itself, as
        // the callback that closes the transport can exist only once there is one.
        std::shared_ptr<USBMTPTransport> transport =
            USBMTPTransport::open(device, requestingRelease, token, std::move(environment));
        try {
            // The handshake waits up to a minute per read; a stop must not.
            std::stop_callback closeOnStop(token, [transport] { transport->close(); });
            // If the stop came earlier, the callback already ran while it was being registered,
            // and the transport is closed by now. The callback is removed when this returns, so a
            // later stop request no longer closes the transport of an open session.
            return MTPDeviceSession::open(transport, device.displayName(), token, {}, leftTemporaries);
        } catch (...) {
            // What the closed transport reported is the stop, not a device failure.
            checkCancellation(token);
            // Reached only without a stop; the caught exception goes on with its own type.
            throw;
        }
    });
    co_return co_await std::move(work);
}

QCoro::Task<std::shared_ptr<DeviceSessionBoundary>>
openSimulator(QString root, bool requiresDedicatedVolume, std::stop_token token,
              std::shared_ptr<LeftUploadTemporaries> leftTemporaries) {
    auto work = runOnDevice(
        [root, requiresDedicatedVolume, token, leftTemporaries]() -> std::shared_ptr<DeviceSessionBoundary> {
            return connectSimulator(root, requiresDedicatedVolume, token, leftTemporaries);
        });
    co_return co_await std::move(work);
}

QCoro::Task<QList<USBMTPDeviceDescriptor>> enumerateUSB(std::stop_token token) {
    // The only look at the token: discover() does not take it, so an enumeration that has begun
    // runs to its end.
    checkCancellation(token);
    auto work = runOnDevice([] { return USBMTPTransport::discover(); });
    co_return co_await std::move(work);
}

// A coroutine although it waits for nothing: it fits the discovery signature, and a cancellation
// surfaces when the task is awaited, not at the call.
QCoro::Task<QList<USBMTPDeviceDescriptor>> findSimulator(std::stop_token token) {
    checkCancellation(token);
    co_return QList<USBMTPDeviceDescriptor>{simulatorDeviceDescriptor()};
}

// Returns normally after a stop as well, so the caller has to look at the token. The callback is
// declared after the timer and therefore destroyed first, which keeps its pointer to the timer
// valid.
QCoro::Task<void> waitOnTimer(std::chrono::milliseconds duration, std::stop_token token) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    // The stop may come from any thread: the timer is restarted on its own.
    std::stop_callback wakeOnStop(token, [&timer] {
        // Restarting with 0 replaces the time left: a five-second wait stopped after 0.1 seconds
        // ends on the next turn of the event loop.
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    // The timer can fire only from the event loop, so its signal cannot be missed before this
    // line.
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace

DeviceSessionController::Connector usbConnector(std::shared_ptr<LeftUploadTemporaries> leftTemporaries,
                                                QString noteFolder,
                                                std::shared_ptr<ConnectingActivity> activity) {
    return usbConnector([noteFolder] { return USBMTPTransport::Environment::system(noteFolder); },
                        std::move(leftTemporaries), std::move(activity));
}

DeviceSessionController::Connector usbConnector(std::function<USBMTPTransport::Environment()> environment,
                                                std::shared_ptr<LeftUploadTemporaries> leftTemporaries,
                                                std::shared_ptr<ConnectingActivity> activity) {
    // The captures are copied into each attempt, not moved, because the connector is called again
    // for later ones.
    return [leftTemporaries, environment, activity](USBMTPDeviceDescriptor device, bool requestingRelease,
                                                    std::stop_token token) {
        return openOverUSB(std::move(device), requestingRelease, std::move(token), leftTemporaries,
                           environment, activity);
    };
}

QString usbNoteFolder(const AppConfiguration& configuration) {
    const QString devices = QStringLiteral("/Devices");
    if (configuration.storageRoot)
        return *configuration.storageRoot + devices;
    // The log's folder is Logs in the state folder.
    return QFileInfo(KestruneLog::userLogRoot()).path() + devices;
}

DeviceSessionController::Discovery usbDiscovery() {
    return [](std::stop_token token) { return enumerateUSB(std::move(token)); };
}

DeviceSessionController::Connector
simulatorConnector(QString root, bool requiresDedicatedVolume,
                   std::shared_ptr<LeftUploadTemporaries> leftTemporaries) {
    // The descriptor and the release flag are ignored, as the root alone decides what is opened.
    return [root, requiresDedicatedVolume, leftTemporaries](USBMTPDeviceDescriptor, bool,
                                                            std::stop_token token) {
        return openSimulator(root, requiresDedicatedVolume, std::move(token), leftTemporaries);
    };
}

DeviceSessionController::Discovery simulatorDiscovery() {
    return [](std::stop_token token) { return findSimulator(std::move(token)); };
}

USBMTPDeviceDescriptor simulatorDeviceDescriptor() {
    // The identifier spells "KESTSIM" in its seven low bytes.
    return {0x4B45535453494D, 0x057E, 0x3000, QStringLiteral("Nintendo Switch"), QStringLiteral("Nintendo")};
}

DeviceSessionController::AutomaticConnectionPolicy
connectAutomaticallyPolicy(std::shared_ptr<SettingsStore> store) {
    return [store] {
        const QVariant value = store->value(QString::fromLatin1(SettingKeys::connectAutomatically.name));
        // Tests the type before converting, so that a number, for instance, counts as not set and
        // gives true.
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        // INI files give Booleans back as text.
        if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString();
            // Only the exact text "false" turns it off; "0", "False" and an empty text leave it
            // on, where QVariant's own conversion would give false.
            if (text == QLatin1String("false"))
                return false;
        }
        return true;
    };
}

DeviceSessionController::Pause timerPause() {
    return [](std::chrono::milliseconds duration, std::stop_token token) {
        return waitOnTimer(duration, std::move(token));
    };
}

} // namespace kestrune
