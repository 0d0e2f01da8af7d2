/*
 * Plays an MTP device in memory, so that a session can be run against known storages and objects.
 * Each write to the scripted transport reaches handleWrite, which records a command, offers it to
 * `intercept` and otherwise hands it to answer. That builds a dataset from the device's fields and
 * stored objects and queues it as reads through sendData or respond. Objects come in through
 * addObject; commands read them but don't change them. Beside the device stand builders for its
 * datasets and sample objects, a recorder for log lines and small file helpers for tests.
 */
#include "testing/session_device.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace kestrune::testing {

// The fields have no tags and are found by position alone, so each one is written even when it has
// nothing to say, and their order must stay as it is.
QByteArray deviceInfoDataset(const QList<quint16>& operations, const QString& manufacturer,
                             const QString& model, const QString& vendorExtension) {
    QByteArray bytes;
    appendUInt16(bytes, 100);
    appendUInt32(bytes, 6);
    appendUInt16(bytes, 100);
    appendPTPString(bytes, vendorExtension);
    appendUInt16(bytes, 0);
    appendUInt32(bytes, quint32(operations.size()));
    for (const quint16 operation : operations)
        appendUInt16(bytes, operation);
    // Four arrays with a count of 0 and no elements, 16 bytes in all. Leaving one out would make a
    // reader take the manufacturer's string for a count.
    for (int array = 0; array < 4; ++array)
        appendUInt32(bytes, 0);
    appendPTPString(bytes, manufacturer);
    appendPTPString(bytes, model);
    appendPTPString(bytes, QStringLiteral("1.0"));
    appendPTPString(bytes, QStringLiteral("SERIAL1"));
    return bytes;
}

QByteArray storageInfoDataset(const MTPStorage& storage) {
    QByteArray bytes;
    appendUInt16(bytes, storage.storageType);
    appendUInt16(bytes, storage.fileSystemType);
    appendUInt16(bytes, storage.accessCapability);
    appendUInt64(bytes, storage.capacity);
    appendUInt64(bytes, storage.freeSpace);
    appendUInt32(bytes, 0xFFFFFFFF);
    appendPTPString(bytes, storage.description);
    appendPTPString(bytes, storage.volumeLabel);
    return bytes;
}

QByteArray objectInfoDataset(const MTPObject& object) {
    QByteArray bytes;
    appendUInt32(bytes, object.storageID);
    appendUInt16(bytes, object.format);
    appendUInt16(bytes, object.protectionStatus);
    // Clamped before the cast, which would otherwise keep the low 32 bits: 5 GiB (5368709120)
    // would go out as 1073741824 instead of 0xFFFFFFFF. The template argument is spelled out
    // because the size and the literal have different types.
    appendUInt32(bytes, quint32(std::min<quint64>(object.size, 0xFFFFFFFF)));
    appendUInt16(bytes, 0);
    for (int field = 0; field < 6; ++field)
        appendUInt32(bytes, 0);
    appendUInt32(bytes, object.parentID == 0xFFFFFFFF ? 0 : object.parentID);
    appendUInt16(bytes, object.associationType);
    appendUInt32(bytes, 0);
    appendUInt32(bytes, 0);
    appendPTPString(bytes, object.name);
    // An absent date is still sent, as an empty string, since the fields after it are found by
    // position.
    appendPTPString(bytes, object.createdAt ? MTPDate::encode(*object.createdAt) : QString());
    appendPTPString(bytes, object.modifiedAt ? MTPDate::encode(*object.modifiedAt) : QString());
    appendPTPString(bytes, QString());
    return bytes;
}

// Each entry is the object's handle, the property code, a type code and the value. The type code
// tells the reader how long the value is: 0x0004 goes before 2 bytes, 0x0006 before 4, 0x0008
// before 8 and 0xFFFF before a string. Type and value must be changed together, or the entries
// after it are misread.
QByteArray objectPropertyListDataset(const QList<MTPObject>& objects, quint16 property,
                                     const QMap<quint32, quint64>& sizeProperties) {
    QByteArray bytes;
    appendUInt32(bytes, quint32(objects.size()));
    for (const MTPObject& object : objects) {
        appendUInt32(bytes, object.id);
        appendUInt16(bytes, property);
        switch (property) {
        case MTPObjectPropertyCode::storageID:
            appendUInt16(bytes, 0x0006);
            appendUInt32(bytes, object.storageID);
            break;
        case MTPObjectPropertyCode::objectFormat:
            appendUInt16(bytes, 0x0004);
            appendUInt16(bytes, object.format);
            break;
        case MTPObjectPropertyCode::objectSize:
            appendUInt16(bytes, 0x0008);
            // Sent with 64 bits, so a size that objectInfoDataset has to clamp arrives whole here.
            // An entry in `sizeProperties` wins over the object's own size, which lets a test make
            // the two answers differ.
            appendUInt64(bytes, sizeProperties.value(object.id, object.size));
            break;
        case MTPObjectPropertyCode::objectFileName:
            appendUInt16(bytes, 0xFFFF);
            appendPTPString(bytes, object.name);
            break;
        case 0xDC08:
        case 0xDC09: {
            const std::optional<QDateTime>& date = property == 0xDC08 ? object.createdAt : object.modifiedAt;
            appendUInt16(bytes, 0xFFFF);
            appendPTPString(bytes, date ? MTPDate::encode(*date) : QString());
            break;
        }
        case MTPObjectPropertyCode::parentObject:
            appendUInt16(bytes, 0x0006);
            appendUInt32(bytes, object.parentID == 0xFFFFFFFF ? 0 : object.parentID);
            break;
        // The count at the front promised an entry for each object, so a property without a case
        // of its own still gets one, with the value 0.
        default:
            appendUInt16(bytes, 0x0006);
            appendUInt32(bytes, 0);
            break;
        }
    }
    return bytes;
}

QStringList names(const QList<MTPObject>& objects) {
    QStringList result;
    for (const MTPObject& object : objects)
        result.append(object.name);
    return result;
}

// Bytes that can be computed again for comparison. The product alone repeats every 256 bytes; the
// shifted term changes every 512, so neighbouring 512-byte blocks differ and a lost or swapped
// block shows. Bytes 0 and 256 are both 0, but byte 512 is 1. The whole sequence repeats after
// 131072 bytes.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char((index * 13) ^ (index >> 9));
    return bytes;
}

// The count comes first, then the values: two values give 12 bytes, an empty list gives just the 4
// bytes of a zero count.
QByteArray uint32ArrayPayload(const QList<quint32>& values) {
    QByteArray bytes;
    appendUInt32(bytes, quint32(values.size()));
    for (const quint32 value : values)
        appendUInt32(bytes, value);
    return bytes;
}

QByteArray dataContainer(MTPOperation operation, quint32 transactionID, const QByteArray& payload) {
    return MTPContainer::data(rawValue(operation), transactionID, payload);
}

QByteArray okResponse(quint32 transactionID, const QList<quint32>& parameters) {
    return mtpResponseContainer(rawValue(MTPResponse::ok), transactionID, parameters);
}

// GetObjectPropList and GetThumb are not in the list. A device with exactly these operations
// refuses the first, because answer looks it up here, but still answers the second.
QList<quint16> standardOperations() {
    QList<quint16> operations;
    for (const MTPOperation operation :
         {MTPOperation::getDeviceInfo, MTPOperation::openSession, MTPOperation::closeSession,
          MTPOperation::getStorageIDs, MTPOperation::getStorageInfo, MTPOperation::getObjectHandles,
          MTPOperation::getObjectInfo, MTPOperation::getObject, MTPOperation::deleteObject,
          MTPOperation::sendObjectInfo, MTPOperation::sendObject, MTPOperation::getObjectPropValue,
          MTPOperation::setObjectPropValue})
        operations.append(rawValue(operation));
    return operations;
}

MTPStorage testStorage(quint32 id, const QString& description) {
    MTPStorage storage;
    storage.id = id;
    storage.storageType = 3;
    storage.fileSystemType = 2;
    // The ull suffix makes the shift 64 bits wide; 64 << 30 is 2 to the 36th and doesn't fit an
    // int.
    storage.capacity = 64ull << 30;
    storage.freeSpace = 32ull << 30;
    storage.description = description;
    return storage;
}

MTPObject testFile(quint32 id, const QString& name, quint64 size, quint32 parent, quint32 storage) {
    MTPObject object;
    object.id = id;
    object.storageID = storage;
    object.format = MTPObjectFormat::undefined;
    object.size = size;
    object.parentID = parent;
    object.name = name;
    // A fixed moment in UTC, so expected dates depend on neither the clock nor the time zone of
    // the machine. The creation date is not set here.
    object.modifiedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    return object;
}

// Starts from a file of size 0 and so has the same modification date; the format and the
// association type turn it into a folder.
MTPObject testFolder(quint32 id, const QString& name, quint32 parent, quint32 storage) {
    MTPObject object = testFile(id, name, 0, parent, storage);
    object.format = MTPObjectFormat::association;
    object.associationType = 1;
    return object;
}

// --- FakeDevice ---

FakeDevice::FakeDevice(qint64 packetSize)
    : transport_(std::make_shared<ScriptedMTPTransport>(packetSize)) {
    storages.append(testStorage(0x10001, QStringLiteral("Internal")));
    // The handler holds a plain pointer to this device, which must therefore live for as long as
    // the transport can still be written to.
    transport_->setWriteHandler(
        [this](ScriptedMTPTransport&, const QByteArray& bytes) { handleWrite(bytes); });
    // Admits the first write. handleWrite admits each later one after it has dealt with the write
    // before.
    transport_->expectAnyWrite();
}

std::shared_ptr<MTPDeviceSession> FakeDevice::open(MTPDeviceSession::Options options,
                                                   const QString& usbName) {
    return MTPDeviceSession::open(transport_, usbName, {}, std::move(options));
}

// Adding an id again overwrites the object and its contents but keeps its place in the listing
// order. The contents are not measured against object.size: GetObjectInfo reports the one and
// GetObject sends the other, so a test has to make them agree or differ as it needs.
void FakeDevice::addObject(const MTPObject& object, const QByteArray& contents) {
    if (!objects_.contains(object.id))
        order_.append(object.id);
    objects_.insert(object.id, object);
    contents_.insert(object.id, contents);
}

void FakeDevice::queue(const QByteArray& bytes) {
    transport_->queueRead(bytes);
}

void FakeDevice::respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    queue(mtpResponseContainer(code, transactionID, parameters));
}

// The response is OK in both forms. Combined, one read holds both containers, and the reader has
// to split them by the length in the data container's header.
void FakeDevice::sendData(const DeviceCommand& command, const QByteArray& payload) {
    const QByteArray data = MTPContainer::data(command.operation, command.transactionID, payload);
    const QByteArray response = okResponse(command.transactionID);
    if (combineDataAndResponse) {
        queue(data + response);
    } else {
        queue(data);
        queue(response);
    }
}

QList<DeviceCommand> FakeDevice::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Works on the copy that commands() returns, so the lock is held only while copying and not during
// the loop.
QList<quint16> FakeDevice::operationsSent() const {
    QList<quint16> result;
    for (const DeviceCommand& command : commands())
        result.append(command.operation);
    return result;
}

void FakeDevice::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void FakeDevice::handleWrite(const QByteArray& bytes) {
    // Every write is followed by the next expected write, queued after the answer's reads.
    if (bytes.size() < MTPContainer::headerLength) {
        transport_->expectAnyWrite();
        return;
    }
    // The size check above keeps these reads inside the buffer: the length is at offset 0, the
    // type at 4 and the transaction ID in bytes 8 to 11.
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 length = qFromLittleEndian<quint32>(raw);
    const quint16 type = qFromLittleEndian<quint16>(raw + 4);
    const quint32 transactionID = qFromLittleEndian<quint32>(raw + 8);
    // The payload is dropped and no object is created or changed. A container whose length field
    // differs from the size of the write matches neither branch and gets no answer.
    if (type == MTPContainerType::data && length == quint32(bytes.size())) {
        // A whole data phase to the device: answered at once.
        respond(rawValue(MTPResponse::ok), transactionID);
    } else if (type == MTPContainerType::command && length == quint32(bytes.size())) {
        const MTPContainer container = MTPContainer::decode(bytes);
        const DeviceCommand command{container.code, container.transactionID, container.parameters()};
        {
            // The lock ends with this block, before `intercept` runs, so that a test's callback
            // may block or call commands(). The command is already recorded by then, whoever
            // answers it.
            std::lock_guard lock(mutex_);
            commands_.append(command);
        }
        // When `intercept` returns true the device adds nothing, so the callback must have queued
        // whatever the session is to read. Without a callback, or when it returns false, the
        // device answers.
        if (!intercept || !intercept(*this, command))
            answer(command);
    }
    transport_->expectAnyWrite();
}

void FakeDevice::answer(const DeviceCommand& command) {
    // A parameter the command didn't carry reads as 0 instead of running past the list.
    const auto parameter = [&](int index) {
        return index < command.parameters.size() ? command.parameters[index] : 0;
    };
    switch (command.operation) {
    case rawValue(MTPOperation::getDeviceInfo):
        sendData(command, deviceInfoDataset(operations, manufacturer, model, vendorExtension));
        return;
    // No session state is kept; the other commands are answered whether or not a session was
    // opened.
    case rawValue(MTPOperation::openSession):
    case rawValue(MTPOperation::closeSession):
        respond(rawValue(MTPResponse::ok), command.transactionID);
        return;
    case rawValue(MTPOperation::getStorageIDs): {
        QList<quint32> identifiers;
        for (const MTPStorage& storage : storages)
            identifiers.append(storage.id);
        sendData(command, uint32ArrayPayload(identifiers));
        return;
    }
    case rawValue(MTPOperation::getStorageInfo):
        for (const MTPStorage& storage : storages) {
            if (storage.id == parameter(0)) {
                sendData(command, storageInfoDataset(storage));
                return;
            }
        }
        respond(rawValue(MTPResponse::invalidStorageID), command.transactionID);
        return;
    // Compares storage and parent exactly and ignores the second parameter. Top-level objects are
    // found by the parent value they were added with, such as 0xFFFFFFFF. An unknown folder gives
    // an empty list with OK, not an error.
    case rawValue(MTPOperation::getObjectHandles): {
        QList<quint32> handles;
        for (const quint32 handle : order_) {
            const MTPObject& object = objects_[handle];
            if (object.storageID == parameter(0) && object.parentID == parameter(2))
                handles.append(handle);
        }
        sendData(command, uint32ArrayPayload(handles));
        return;
    }
    case rawValue(MTPOperation::getObjectInfo):
        // Looked up before indexing, because operator[] on a non-const QMap would insert an empty
        // object for an unknown handle.
        if (objects_.contains(parameter(0)))
            sendData(command, objectInfoDataset(objects_[parameter(0)]));
        else
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        return;
    case rawValue(MTPOperation::getObject):
        if (objects_.contains(parameter(0)))
            sendData(command, contents_[parameter(0)]);
        else
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        return;
    case rawValue(MTPOperation::getThumb):
        if (thumbnails.contains(parameter(0)))
            sendData(command, thumbnails[parameter(0)]);
        else
            respond(rawValue(MTPResponse::generalError), command.transactionID);
        return;
    // Knows just the object size, and that only for handles listed in `sizeProperties`; other
    // requests are refused even if the object exists.
    case rawValue(MTPOperation::getObjectPropValue):
        if (parameter(1) == MTPObjectPropertyCode::objectSize && sizeProperties.contains(parameter(0))) {
            QByteArray payload;
            appendUInt64(payload, sizeProperties[parameter(0)]);
            sendData(command, payload);
        } else {
            respond(rawValue(MTPResponse::operationNotSupported), command.transactionID);
        }
        return;
    case rawValue(MTPOperation::getObjectPropList): {
        // The one command checked against `operations`, so a test turns it on by adding its code
        // there.
        if (!operations.contains(rawValue(MTPOperation::getObjectPropList))) {
            respond(rawValue(MTPResponse::operationNotSupported), command.transactionID);
            return;
        }
        // A request for handle 0 means the top level, whose objects are stored with parent
        // 0xFFFFFFFF. The loop below doesn't compare storages, so this lists the top-level objects
        // of all of them together.
        const quint32 folder = parameter(0) == 0 ? 0xFFFFFFFF : parameter(0);
        QList<MTPObject> children;
        for (const quint32 handle : order_)
            if (objects_[handle].parentID == folder)
                children.append(objects_[handle]);
        sendData(command, objectPropertyListDataset(children, quint16(parameter(2)), sizeProperties));
        return;
    }
    case rawValue(MTPOperation::sendObjectInfo):
    case rawValue(MTPOperation::sendObject):
    case rawValue(MTPOperation::setObjectPropValue):
        // The data phase comes next; handleWrite answers it.
        return;
    // Commands without a case, DeleteObject among them, get a bare OK, and the stored objects stay
    // as they were.
    default:
        respond(rawValue(MTPResponse::ok), command.transactionID);
        return;
    }
}

// --- LogRecorder ---

std::function<void(KestruneLog::Level, const QString&)> LogRecorder::observer() {
    // The returned function points back to this recorder, which must outlive its use. The level
    // becomes a prefix, so linesStartingWith("WARN ") picks out the warnings; a level other than
    // info or warn is written as ERROR.
    return [this](KestruneLog::Level level, const QString& message) {
        const QString name = level == KestruneLog::Level::info   ? QStringLiteral("INFO ")
                             : level == KestruneLog::Level::warn ? QStringLiteral("WARN ")
                                                                 : QStringLiteral("ERROR ");
        std::lock_guard lock(mutex_);
        lines_.append(name + message);
    };
}

QStringList LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

QStringList LogRecorder::linesStartingWith(const QString& prefix) const {
    QStringList result;
    for (const QString& line : lines())
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

// A file that can't be opened gives the same empty result as an empty file, so a test that must
// tell them apart has to check that the file exists.
QByteArray fileContents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Opening a file for writing doesn't create its folders, so the missing ones are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Hidden and system entries are included, so leftover temporary files show up too. Names are
// sorted, which lets a test compare the list directly; a folder that doesn't exist gives an empty
// list.
QStringList folderEntries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

} // namespace kestrune::testing
