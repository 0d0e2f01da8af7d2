#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/mtp_storage.h"
#include "mtp/testing/scripted_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::testing {

// Datasets as a device sends them.
QByteArray deviceInfoDataset(const QList<quint16>& operations, const QString& manufacturer,
                             const QString& model, const QString& vendorExtension = QString());
QByteArray storageInfoDataset(const MTPStorage& storage);
// The size field saturates at 0xFFFFFFFF as on the wire; a root object (parent 0xFFFFFFFF) is
// sent with parent 0.
QByteArray objectInfoDataset(const MTPObject& object);
// A GetObjectPropList answer: one entry of `property` per object, as the session asks for them
// (sizes from `sizeProperties` when given there, a root object's parent as 0).
QByteArray objectPropertyListDataset(const QList<MTPObject>& objects, quint16 property,
                                     const QMap<quint32, quint64>& sizeProperties = {});
QByteArray uint32ArrayPayload(const QList<quint32>& values);
QByteArray dataContainer(MTPOperation operation, quint32 transactionID, const QByteArray& payload);
QByteArray okResponse(quint32 transactionID, const QList<quint32>& parameters = {});

// Operations a device of each kind lists in its DeviceInfo.
QList<quint16> standardOperations();

MTPStorage testStorage(quint32 id, const QString& description);
MTPObject testFile(quint32 id, const QString& name, quint64 size, quint32 parent = mtp::rootParent,
                   quint32 storage = 0x10001);
MTPObject testFolder(quint32 id, const QString& name, quint32 parent = mtp::rootParent,
                     quint32 storage = 0x10001);
// The objects' names, in their order.
QStringList names(const QList<MTPObject>& objects);

// One command as the device received it.
struct DeviceCommand {
    quint16 operation = 0;
    quint32 transactionID = 0;
    QList<quint32> parameters;
    friend bool operator==(const DeviceCommand&, const DeviceCommand&) = default;
};

// A scripted MTP device on the scripted transport. Every command is answered from the objects
// below, and what the device is sent changes them: SendObjectInfo creates an object, SendObject
// fills it (streamed in any number of writes), SetObjectPropValue renames and DeleteObject
// deletes. An outgoing data phase of whole packets must end with a zero-length packet, and only
// then: a missing or surplus one fails the exchange, as does any other unexpected write. Tests
// answer commands themselves through `intercept` or inject refusals by occurrence. Commands are
// recorded in the order they arrived.
class ScriptedDevice {
public:
    explicit ScriptedDevice(qint64 packetSize = 512);

    std::shared_ptr<ScriptedMTPTransport> transport() const { return transport_; }
    // Opens a session on this device (GetDeviceInfo, OpenSession, storages).
    std::shared_ptr<MTPDeviceSession> open(MTPDeviceSession::Options options = {},
                                           const QString& usbName = QStringLiteral("Test device"));

    // What the device says of itself. GetObjectPropList (of a folder's children, handle 0: the
    // storage roots, one property per request) is answered when its code is in `operations`.
    QList<quint16> operations = standardOperations();
    QString manufacturer = QStringLiteral("Test maker");
    QString model = QStringLiteral("Test player");
    QString vendorExtension;
    QList<MTPStorage> storages{testStorage(0x10001, QStringLiteral("Internal"))};
    QMap<quint32, QByteArray> thumbnails;
    QMap<quint32, quint64> sizeProperties; // answered to GetObjectPropValue 0xDC04
    // Sends the data container and its response in one transfer, as some devices do.
    bool combineDataAndResponse = false;
    // SendObjectInfo answers without the new handle.
    bool omitNewHandle = false;

    // Device contents, listed in the order they were added. The object's id is its handle; objects
    // the device creates get handles from 1000 on.
    void add(const MTPObject& object, const QByteArray& contents = {});
    void replace(const MTPObject& object);
    std::optional<MTPObject> object(quint32 handle) const;
    // Objects directly in a folder (0xFFFFFFFF: the storage root; 0: the whole storage), in
    // creation order.
    QList<MTPObject> children(quint32 parent, quint32 storage = 0x10001) const;
    QStringList childNames(quint32 parent, quint32 storage = 0x10001) const;
    QByteArray contents(quint32 handle) const;

    // The occurrence-th command (from 1) of this operation is answered with `code` (after its data
    // phase for commands that send data); the device changes nothing for it.
    void failOccurrence(MTPOperation operation, int occurrence, quint16 code = 0x2002);
    // The same counted from now: 1 is the next command of this operation.
    void failUpcoming(MTPOperation operation, int occurrence, quint16 code = 0x2002);

    // Answers a command instead of the device; returns true when it queued the answer. Runs
    // without the device's lock, so it may block. A data phase that follows a command it answered
    // gets an OK response.
    std::function<bool(ScriptedDevice&, const DeviceCommand&)> intercept;
    // Called after a command was answered (after its data phase), without the device's lock.
    std::function<void(ScriptedDevice&, const DeviceCommand&)> afterCommand;

    // Helpers for `intercept`: queue raw bytes, a response, a data phase with its response.
    void queue(const QByteArray& bytes);
    void respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters = {});
    void sendData(const DeviceCommand& command, const QByteArray& payload);
    // The device's own answer to a command.
    void answer(const DeviceCommand& command);

    QList<DeviceCommand> commands() const;
    QList<quint16> operationsSent() const;
    int count(MTPOperation operation) const;
    void clearCommands();

private:
    void handleWrite(const QByteArray& bytes);
    void handleDataPhase(const QByteArray& bytes);
    void receiveObjectData(const QByteArray& bytes);
    void finishDataPhase(const DeviceCommand& command, const QByteArray& payload);
    void expectZeroLengthPacketAfter(quint64 containerLength);
    std::optional<quint16> injectedFailure(const DeviceCommand& command);

    const std::shared_ptr<ScriptedMTPTransport> transport_;
    mutable std::recursive_mutex mutex_;
    QList<quint32> order_;
    QMap<quint32, MTPObject> objects_;
    QMap<quint32, QByteArray> contents_;
    quint32 nextHandle_ = 1000;
    QList<DeviceCommand> commands_;
    QMap<quint16, int> seen_;
    QMap<quint16, QMap<int, quint16>> failures_;

    // The command whose data phase is arriving (none for a command `intercept` answered) and the
    // refusal injected for it.
    std::optional<DeviceCommand> pending_;
    std::optional<quint16> pendingFailure_;
    // The object announced by the last SendObjectInfo, filled by SendObject.
    std::optional<quint32> announced_;
    // A SendObject data phase in progress.
    bool headerSeen_ = false;
    quint64 expectedBytes_ = 0;
    quint64 receivedBytes_ = 0;
    QByteArray received_;
};

} // namespace kestrune::testing
