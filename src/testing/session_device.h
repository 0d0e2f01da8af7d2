#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/testing/scripted_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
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

// One command as the device received it.
struct DeviceCommand {
    quint16 operation = 0;
    quint32 transactionID = 0;
    QList<quint32> parameters;
    friend bool operator==(const DeviceCommand&, const DeviceCommand&) = default;
};

// A scripted MTP device on the scripted transport: every command is answered from the objects
// below, unless `intercept` answers it first. Commands are recorded in the order they arrived.
class FakeDevice {
public:
    explicit FakeDevice(qint64 packetSize = 512);

    std::shared_ptr<ScriptedMTPTransport> transport() const { return transport_; }
    // Opens a session on this device (GetDeviceInfo, OpenSession, storages).
    std::shared_ptr<MTPDeviceSession> open(MTPDeviceSession::Options options = {},
                                           const QString& usbName = QStringLiteral("Test device"));

    // Device contents. Objects are listed in the order they were added.
    QList<quint16> operations = standardOperations();
    QString manufacturer = QStringLiteral("Test maker");
    QString model = QStringLiteral("Test player");
    QString vendorExtension;
    QList<MTPStorage> storages;
    void addObject(const MTPObject& object, const QByteArray& contents = QByteArray());
    QMap<quint32, QByteArray> thumbnails;
    QMap<quint32, quint64> sizeProperties; // answered to GetObjectPropValue 0xDC04
    // GetObjectPropList of a folder's children (handle 0: the storage roots), one property per
    // request, is answered when its code is in `operations`.
    // Sends the data container and its response in one transfer, as some devices do.
    bool combineDataAndResponse = false;

    // Answers a command instead of the defaults; returns true when it queued the answer.
    std::function<bool(FakeDevice&, const DeviceCommand&)> intercept;

    // Helpers for `intercept`: queue raw bytes, a response, a data phase with its response.
    void queue(const QByteArray& bytes);
    void respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters = {});
    void sendData(const DeviceCommand& command, const QByteArray& payload);

    QList<DeviceCommand> commands() const;
    QList<quint16> operationsSent() const;
    void clearCommands();

    // Default answer to a command.
    void answer(const DeviceCommand& command);

private:
    void handleWrite(const QByteArray& bytes);

    std::shared_ptr<ScriptedMTPTransport> transport_;
    QList<quint32> order_;
    QMap<quint32, MTPObject> objects_;
    QMap<quint32, QByteArray> contents_;
    mutable std::mutex mutex_;
    QList<DeviceCommand> commands_;
};

MTPStorage testStorage(quint32 id, const QString& description);
MTPObject testFile(quint32 id, const QString& name, quint64 size, quint32 parent = 0xFFFFFFFF,
                   quint32 storage = 0x10001);
MTPObject testFolder(quint32 id, const QString& name, quint32 parent = 0xFFFFFFFF, quint32 storage = 0x10001);

// Collects the session's diagnostic lines.
class LogRecorder {
public:
    std::function<void(KestruneLog::Level, const QString&)> observer();
    QStringList lines() const; // "INFO ...", "WARN ...", "ERROR ..."
    QStringList linesStartingWith(const QString& prefix) const;

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// The MTPProtocolError the action throws; a test failure when it throws none.
template <typename Action> MTPProtocolError protocolError(Action action) {
    try {
        action();
    } catch (const MTPProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no MTPProtocolError";
    return MTPProtocolError::cancelled();
}

// The objects' names, in their order.
QStringList names(const QList<MTPObject>& objects);
// Bytes that differ from their neighbours and do not repeat within 4 KiB.
QByteArray pattern(qsizetype size);

// Reads a whole local file.
QByteArray fileContents(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// Names in a folder, hidden ones included.
QStringList folderEntries(const QString& path);

} // namespace kestrune::testing
