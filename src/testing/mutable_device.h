#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "mtp/testing/scripted_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "testing/session_device.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::testing {

// A device whose contents change with what it is sent: SendObjectInfo creates objects,
// SendObject fills them (streamed in any number of writes, with the zero-length packet its length
// calls for), SetObjectPropValue renames and DeleteObject deletes. Runs on the scripted transport,
// so an unexpected write, a missing or surplus zero-length packet fails the exchange.
class MutableDevice {
public:
    explicit MutableDevice(qint64 packetSize = 512);

    std::shared_ptr<ScriptedMTPTransport> transport() const { return transport_; }
    std::shared_ptr<MTPDeviceSession> open(MTPDeviceSession::Options options = {},
                                           const QString& usbName = QStringLiteral("Test device"));

    QList<quint16> operations = standardOperations();
    QList<MTPStorage> storages{testStorage(0x10001, QStringLiteral("Internal"))};

    // The object's id is its handle; new objects get handles from 1000 on.
    void add(const MTPObject& object, const QByteArray& contents = {});
    void replace(const MTPObject& object);
    std::optional<MTPObject> object(quint32 handle) const;
    // Objects directly in a folder (0xFFFFFFFF: the storage root), in creation order.
    QList<MTPObject> children(quint32 parent, quint32 storage = 0x10001) const;
    QStringList childNames(quint32 parent, quint32 storage = 0x10001) const;
    QByteArray contents(quint32 handle) const;

    // The occurrence-th command (from 1) of this operation is answered with `code` (after its data
    // phase for commands that send data); the device changes nothing for it.
    void failOccurrence(MTPOperation operation, int occurrence, quint16 code = 0x2002);
    // The same counted from now: 1 is the next command of this operation.
    void failUpcoming(MTPOperation operation, int occurrence, quint16 code = 0x2002);
    // SendObjectInfo answers without the new handle.
    bool omitNewHandle = false;
    // Called after a command was answered, with the device's lock released.
    std::function<void(MutableDevice&, const DeviceCommand&)> afterCommand;

    QList<DeviceCommand> commands() const;
    QList<quint16> operationsSent() const;
    int count(MTPOperation operation) const;
    void clearCommands();

private:
    void handleWrite(const QByteArray& bytes);
    void handleCommand(const DeviceCommand& command);
    void handleDataPhase(const QByteArray& bytes);
    void respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters = {});
    void sendData(const DeviceCommand& command, const QByteArray& payload);
    std::optional<quint16> injectedFailure(const DeviceCommand& command);

    std::shared_ptr<ScriptedMTPTransport> transport_;
    mutable std::recursive_mutex mutex_;
    QList<quint32> order_;
    QMap<quint32, MTPObject> objects_;
    QMap<quint32, QByteArray> contents_;
    quint32 nextHandle_ = 1000;
    QList<DeviceCommand> commands_;
    QMap<quint16, int> seen_;
    QMap<quint16, QMap<int, quint16>> failures_;

    // The command whose data phase is arriving.
    std::optional<DeviceCommand> pending_;
    std::optional<quint16> pendingFailure_;
    // The object announced by the last SendObjectInfo, filled by SendObject.
    std::optional<quint32> announced_;
    quint64 expectedBytes_ = 0;
    quint64 receivedBytes_ = 0;
    bool headerSeen_ = false;
    QByteArray received_;
};

// A session on the switch simulator in a fresh temporary folder, unpaced.
struct SimulatorSession {
    explicit SimulatorSession(MTPDeviceSession::Options options = {},
                              bool answersObjectPropertyLists = false);

    QString path(const QString& relative) const { return root.path() + QLatin1Char('/') + relative; }
    // The SD card storage (1) is the simulator root; its root folder is listed with 0xFFFFFFFF.
    static constexpr quint32 sdCard = 1;
    static constexpr quint32 installer = 3;
    static constexpr quint32 rootFolder = 0xFFFFFFFF;

    QTemporaryDir root;
    std::shared_ptr<UnpacedSimulatorPacer> pacer = std::make_shared<UnpacedSimulatorPacer>();
    std::shared_ptr<LocalSwitchMTPTransport> transport;
    // The session's transport: counts the commands it sends.
    std::shared_ptr<CountingMTPTransport> counter;
    std::shared_ptr<MTPDeviceSession> session;
};

// Names of a local folder's entries, hidden ones included, sorted.
QStringList entriesOf(const QString& folder);
// The test's English text of a thrown error, or "" when nothing was thrown.
QString errorText(const std::function<void()>& call);
std::optional<MTPProtocolError::Case> errorCase(const std::function<void()>& call);

} // namespace kestrune::testing
