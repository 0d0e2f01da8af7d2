/*
 * Plays the device's side of MTP for tests, and builds the datasets and sample objects that this
 * takes. The transport hands every write to handleWrite(), which records a command and then
 * answers it at once or, if the command sends data, gathers the data phase first; answers are
 * queued as reads on the same transport. Objects, their order, the counters and the pending
 * command share one lock, which is released before the test's callbacks run. Each write handled
 * must leave the transport expecting the next one, queued after the answer.
 */
#include "testing/scripted_device.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_sentinels.h"

#include <QtEndian>

namespace kestrune::testing {

// The dataset has no field names or offsets: a reader finds each value by its position, so order
// and widths must stay as they are. Strings and arrays carry their own length.
QByteArray deviceInfoDataset(const QList<quint16>& operations, const QString& manufacturer,
                             const QString& model, const QString& vendorExtension) {
    QByteArray bytes;
    appendUInt16(bytes, 100);
    appendUInt32(bytes, 6);
    appendUInt16(bytes, 100);
    appendPTPString(bytes, vendorExtension);
    appendUInt16(bytes, 0);
    // An array is a 32-bit count and then its elements: the 13 standard operations take 4 + 26 =
    // 30 bytes.
    appendUInt32(bytes, quint32(operations.size()));
    for (const quint16 operation : operations)
        appendUInt16(bytes, operation);
    // Four empty arrays, each a count of 0 with nothing after it. Leaving one out would make the
    // reader take the manufacturer's text for a count.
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
    // The field has 32 bits, so a larger size is sent as the saturated value. A plain cast would
    // turn 4 GiB + 1 into 1. The full size travels in the 64-bit objectSize property instead.
    appendUInt32(bytes, quint32(std::min<quint64>(object.size, mtp::saturatedSize)));
    // The fields from here to the parent are sent as zeros, 2 + 6 * 4 = 26 bytes, so that those
    // after them keep their places.
    appendUInt16(bytes, 0);
    for (int field = 0; field < 6; ++field)
        appendUInt32(bytes, 0);
    // The dataset writes 0 for an object in the storage root, while objects here carry
    // mtp::rootParent.
    appendUInt32(bytes, object.parentID == mtp::rootParent ? 0 : object.parentID);
    appendUInt16(bytes, object.associationType);
    appendUInt32(bytes, 0);
    appendUInt32(bytes, 0);
    appendPTPString(bytes, object.name);
    // A missing date is an empty string, not a left-out field, since the strings after it are
    // found by position.
    appendPTPString(bytes, object.createdAt ? MTPDate::encode(*object.createdAt) : QString());
    appendPTPString(bytes, object.modifiedAt ? MTPDate::encode(*object.modifiedAt) : QString());
    appendPTPString(bytes, QString());
    return bytes;
}

// Lists one property for many objects. Each element is the handle, the property code, a data type
// code and the value. The type tells the reader how wide the value is, so each case must write
// exactly the width its code announces: one wrong width shifts all elements after it.
QByteArray objectPropertyListDataset(const QList<MTPObject>& objects, quint16 property,
                                     const QMap<quint32, quint64>& sizeProperties) {
    QByteArray bytes;
    // The count is that of elements, which equals the number of objects because each contributes
    // one.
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
            // A size given in sizeProperties wins over the object's own, so a test can make the
            // property differ from the size in the object info.
            appendUInt64(bytes, sizeProperties.value(object.id, object.size));
            break;
        case MTPObjectPropertyCode::objectFileName:
            appendUInt16(bytes, 0xFFFF);
            appendPTPString(bytes, object.name);
            break;
        case MTPObjectPropertyCode::dateCreated:
        case MTPObjectPropertyCode::dateModified: {
            const std::optional<QDateTime>& date =
                property == MTPObjectPropertyCode::dateCreated ? object.createdAt : object.modifiedAt;
            appendUInt16(bytes, 0xFFFF);
            appendPTPString(bytes, date ? MTPDate::encode(*date) : QString());
            break;
        }
        case MTPObjectPropertyCode::parentObject:
            appendUInt16(bytes, 0x0006);
            appendUInt32(bytes, object.parentID == mtp::rootParent ? 0 : object.parentID);
            break;
        // A property not handled above still gets a type and a matching 32-bit value, which keeps
        // the list readable.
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

// Writes the count before the values: two values make 12 bytes, and an empty list is a count of 0
// alone.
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

// GetObjectPropList is left out, and the device refuses it until a test adds it to its operations.
// GetThumb is left out too, but is answered whatever the list says.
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
    // A fixed date in UTC gives the same encoded text on any machine and in any time zone.
    object.modifiedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    return object;
}

MTPObject testFolder(quint32 id, const QString& name, quint32 parent, quint32 storage) {
    // A folder is an object of size 0 that its format and association type mark as one.
    MTPObject object = testFile(id, name, 0, parent, storage);
    object.format = MTPObjectFormat::association;
    object.associationType = 1;
    return object;
}

// --- ScriptedDevice ---

namespace {

// Commands whose data phase goes to the device.
bool sendsData(quint16 code) {
    return code == rawValue(MTPOperation::sendObjectInfo) || code == rawValue(MTPOperation::sendObject) ||
           code == rawValue(MTPOperation::setObjectPropValue);
}

// The parts of a container's header needed to sort a write before decoding it.
struct Header {
    quint32 length = 0;
    quint16 type = 0;
    quint32 transactionID = 0;
};

// Reads the little-endian fields at bytes 0, 4 and 8; the code at byte 6 is skipped. The stated
// length is not compared with the bytes at hand, so callers do that where it matters.
std::optional<Header> headerOf(const QByteArray& bytes) {
    if (bytes.size() < MTPContainer::headerLength)
        return std::nullopt;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    return Header{qFromLittleEndian<quint32>(raw), qFromLittleEndian<quint16>(raw + 4),
                  qFromLittleEndian<quint32>(raw + 8)};
}

} // namespace

ScriptedDevice::ScriptedDevice(qint64 packetSize)
    : transport_(std::make_shared<ScriptedMTPTransport>(packetSize)) {
    // The handler keeps a plain pointer to this device while the transport is shared, so the
    // device must live for as long as anything writes to the transport.
    transport_->setWriteHandler(
        [this](ScriptedMTPTransport&, const QByteArray& bytes) { handleWrite(bytes); });
    // Allows the first write. From then on handleWrite() allows the next one each time.
    transport_->expectAnyWrite();
}

std::shared_ptr<MTPDeviceSession> ScriptedDevice::open(MTPDeviceSession::Options options,
                                                       const QString& usbName) {
    return MTPDeviceSession::open(transport_, usbName, {}, std::move(options));
}

void ScriptedDevice::add(const MTPObject& object, const QByteArray& contents) {
    std::lock_guard lock(mutex_);
    // An id already known keeps its place in the listing order, while its object and contents are
    // both replaced.
    if (!objects_.contains(object.id))
        order_.append(object.id);
    objects_.insert(object.id, object);
    contents_.insert(object.id, contents);
}

// Leaves the order and the contents alone, so it is for objects already on the device: a new id
// would be found by object() but missing from children().
void ScriptedDevice::replace(const MTPObject& object) {
    std::lock_guard lock(mutex_);
    objects_.insert(object.id, object);
}

std::optional<MTPObject> ScriptedDevice::object(quint32 handle) const {
    std::lock_guard lock(mutex_);
    if (!objects_.contains(handle))
        return std::nullopt;
    return objects_.value(handle);
}

QList<MTPObject> ScriptedDevice::children(quint32 parent, quint32 storage) const {
    std::lock_guard lock(mutex_);
    QList<MTPObject> result;
    for (const quint32 handle : order_) {
        const MTPObject& object = objects_[handle];
        // GetObjectHandles with parent 0 means every object of the storage.
        if (object.storageID == storage && (parent == 0 || object.parentID == parent))
            result.append(object);
    }
    return result;
}

QStringList ScriptedDevice::childNames(quint32 parent, quint32 storage) const {
    return names(children(parent, storage));
}

QByteArray ScriptedDevice::contents(quint32 handle) const {
    std::lock_guard lock(mutex_);
    return contents_.value(handle);
}

// Occurrences are counted from the device's creation. Each number comes up once, so an injected
// failure strikes once.
void ScriptedDevice::failOccurrence(MTPOperation operation, int occurrence, quint16 code) {
    std::lock_guard lock(mutex_);
    failures_[rawValue(operation)][occurrence] = code;
}

void ScriptedDevice::failUpcoming(MTPOperation operation, int occurrence, quint16 code) {
    std::lock_guard lock(mutex_);
    // After three such commands, occurrence 1 is stored under number 4.
    failures_[rawValue(operation)][seen_.value(rawValue(operation)) + occurrence] = code;
}

void ScriptedDevice::queue(const QByteArray& bytes) {
    transport_->queueRead(bytes);
}

void ScriptedDevice::respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    queue(mtpResponseContainer(code, transactionID, parameters));
}

// Sends the data and the OK response as one read or as two, since a host has to cope with both:
// joined, the response begins in the middle of a read.
void ScriptedDevice::sendData(const DeviceCommand& command, const QByteArray& payload) {
    const QByteArray data = MTPContainer::data(command.operation, command.transactionID, payload);
    const QByteArray response = okResponse(command.transactionID);
    if (combineDataAndResponse) {
        queue(data + response);
    } else {
        queue(data);
        queue(response);
    }
}

QList<DeviceCommand> ScriptedDevice::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Works on the copy that commands() answers, so the lock is not held while it goes through the
// list.
QList<quint16> ScriptedDevice::operationsSent() const {
    QList<quint16> result;
    for (const DeviceCommand& command : commands())
        result.append(command.operation);
    return result;
}

int ScriptedDevice::count(MTPOperation operation) const {
    return int(operationsSent().count(rawValue(operation)));
}

// Forgets the record but not the occurrence counters, so numbers given to failOccurrence() still
// count from the start.
void ScriptedDevice::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

std::optional<quint16> ScriptedDevice::injectedFailure(const DeviceCommand& command) {
    // Counts the command whether or not a failure is set for it, so it must be called exactly once
    // for each command.
    const int occurrence = ++seen_[command.operation];
    const auto operation = failures_.constFind(command.operation);
    if (operation == failures_.constEnd() || !operation->contains(occurrence))
        return std::nullopt;
    return operation->value(occurrence);
}

void ScriptedDevice::handleWrite(const QByteArray& bytes) {
    // Every write is answered (or not) and followed by the next expected write, queued after the
    // answer's reads.
    std::optional<DeviceCommand> finished;
    std::optional<DeviceCommand> received;
    std::optional<quint16> failure;
    {
        std::lock_guard lock(mutex_);
        const std::optional<Header> header = headerOf(bytes);
        // Asked before looking at the header, because later writes of a data phase are bare
        // contents whose bytes could happen to look like one.
        if (pending_) {
            // Copied because the end of the data phase clears pending_, and afterCommand still
            // needs the command.
            const DeviceCommand command = *pending_;
            handleDataPhase(bytes);
            if (!pending_)
                finished = command;
            // Comes after the data phase is handled, so that a zero-length packet it calls for is
            // expected before the next command.
            transport_->expectAnyWrite();
        } else if (header && header->type == MTPContainerType::command &&
                   header->length == quint32(bytes.size())) {
            const MTPContainer container = MTPContainer::decode(bytes);
            received = DeviceCommand{container.code, container.transactionID, container.parameters()};
            commands_.append(*received);
            // Looked up before the interception, so an intercepted command counts as an occurrence
            // too.
            failure = injectedFailure(*received);
        } else if (header && header->type == MTPContainerType::data &&
                   header->length == quint32(bytes.size())) {
            // The data phase of a command `intercept` answered: taken whole.
            expectZeroLengthPacketAfter(header->length);
            respond(rawValue(MTPResponse::ok), header->transactionID);
            transport_->expectAnyWrite();
            return;
        } else {
            // A write that is neither a whole command nor a whole data container gets no answer
            // and is not recorded.
            transport_->expectAnyWrite();
            return;
        }
    }
    if (received) {
        // Without the lock: an interception may block until the test lets it go.
        if (intercept && intercept(*this, *received)) {
            // The interception has dealt with the command, so a failure injected for it is not
            // sent. The command counts as finished even if its data phase is still to come.
            finished = received;
            transport_->expectAnyWrite();
        } else {
            std::lock_guard lock(mutex_);
            if (sendsData(received->operation)) {
                // The refusal comes after the data phase.
                pending_ = received;
                // The host sends its data before it reads the response, so the failure is kept
                // until the data has arrived.
                pendingFailure_ = failure;
                headerSeen_ = false;
                expectedBytes_ = 0;
                receivedBytes_ = 0;
                received_.clear();
            } else if (failure) {
                respond(*failure, received->transactionID);
            } else {
                answer(*received);
            }
            // A command still waiting for data is finished by a later write, and afterCommand is
            // called then.
            if (!pending_)
                finished = received;
            transport_->expectAnyWrite();
        }
    }
    // The answer is queued and the lock released by now, so the callback may change the device or
    // wait for another thread.
    if (finished && afterCommand)
        afterCommand(*this, *finished);
}

// Answers commands without a data phase from the host. It takes the lock again although
// handleWrite() holds it, as does children() below, so the mutex must be a recursive one.
void ScriptedDevice::answer(const DeviceCommand& command) {
    std::lock_guard lock(mutex_);
    const auto parameter = [&](int index) {
        // Trailing parameters may be left out of a command; they read as 0.
        return index < command.parameters.size() ? command.parameters[index] : 0;
    };
    switch (command.operation) {
    case rawValue(MTPOperation::getDeviceInfo):
        sendData(command, deviceInfoDataset(operations, manufacturer, model, vendorExtension));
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
    case rawValue(MTPOperation::getObjectHandles): {
        QList<quint32> handles;
        // Parameter 0 is the storage and parameter 2 the folder. Parameter 1 is not looked at, so
        // the list is not narrowed by it.
        for (const MTPObject& object : children(parameter(2), parameter(0)))
            handles.append(object.id);
        sendData(command, uint32ArrayPayload(handles));
        return;
    }
    case rawValue(MTPOperation::getObjectInfo):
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
    case rawValue(MTPOperation::getObjectPropValue):
        // Only a size set in sizeProperties is answered, in 64 bits. Any other request is refused,
        // so a host has to manage with the object info.
        if (parameter(1) == MTPObjectPropertyCode::objectSize && sizeProperties.contains(parameter(0))) {
            QByteArray payload;
            appendUInt64(payload, sizeProperties[parameter(0)]);
            sendData(command, payload);
        } else {
            respond(rawValue(MTPResponse::operationNotSupported), command.transactionID);
        }
        return;
    case rawValue(MTPOperation::getObjectPropList): {
        if (!operations.contains(rawValue(MTPOperation::getObjectPropList))) {
            respond(rawValue(MTPResponse::operationNotSupported), command.transactionID);
            return;
        }
        // Here 0 means the root folder, unlike in children(), where it means the whole storage.
        const quint32 folder = parameter(0) == 0 ? mtp::rootParent : parameter(0);
        QList<MTPObject> listed;
        for (const quint32 handle : order_)
            if (objects_[handle].parentID == folder)
                listed.append(objects_[handle]);
        sendData(command, objectPropertyListDataset(listed, quint16(parameter(2)), sizeProperties));
        return;
    }
    case rawValue(MTPOperation::deleteObject):
        // remove() answers how many entries went, so 0 means an unknown handle. Only the object
        // itself goes: those inside a deleted folder stay.
        if (objects_.remove(parameter(0)) == 0) {
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        } else {
            order_.removeAll(parameter(0));
            contents_.remove(parameter(0));
            respond(rawValue(MTPResponse::ok), command.transactionID);
        }
        return;
    default:
        // Commands with nothing to give back, such as opening and closing the session, just
        // succeed.
        respond(rawValue(MTPResponse::ok), command.transactionID);
        return;
    }
}

// A transfer ends with a packet shorter than the maximum, so one that fills its last packet needs
// an empty packet to mark its end. The length must include the header: with 512-byte packets, 500
// bytes of payload and 12 of header make 512 and need one, while 501 do not.
void ScriptedDevice::expectZeroLengthPacketAfter(quint64 containerLength) {
    if (containerLength % quint64(transport_->maximumPacketSize()) == 0)
        transport_->expectZeroLengthPacket();
}

void ScriptedDevice::handleDataPhase(const QByteArray& bytes) {
    if (pending_->operation == rawValue(MTPOperation::sendObject)) {
        receiveObjectData(bytes);
        return;
    }
    // Datasets arrive in one write.
    const MTPContainer data = MTPContainer::decode(bytes);
    expectZeroLengthPacketAfter(quint64(bytes.size()));
    finishDataPhase(*pending_, data.payload);
}

// Gathers an object's contents over any number of writes. Only the first starts with the container
// header; the state it sets up is reset when the next command with data begins.
void ScriptedDevice::receiveObjectData(const QByteArray& bytes) {
    qsizetype offset = 0;
    if (!headerSeen_) {
        headerSeen_ = true;
        offset = MTPContainer::headerLength;
        // The container states its length up to 4 GiB; beyond, the announced size counts.
        const std::optional<Header> header = headerOf(bytes);
        const quint32 declared = header ? header->length : MTPContainer::unknownLength;
        // A stated length includes the header, so 1012 means 1000 bytes of contents. A length
        // below the header's own is not used, as the subtraction would wrap round.
        if (declared != MTPContainer::unknownLength && declared >= MTPContainer::headerLength)
            expectedBytes_ = declared - MTPContainer::headerLength;
        else
            expectedBytes_ = announced_ && objects_.contains(*announced_) ? objects_[*announced_].size : 0;
    }
    receivedBytes_ += quint64(bytes.size() - offset);
    // Stops keeping bytes once 16 MiB are held, so huge transfers do not fill memory.
    // receivedBytes_ goes on counting, so the size stays right while the kept contents are cut
    // short.
    if (received_.size() < (1 << 24))
        received_.append(bytes.mid(offset));
    // With 1000 bytes expected, a first write of 512 brings 500 and waits; 500 more complete it.
    // An empty object is complete with its header alone.
    if (receivedBytes_ < expectedBytes_)
        return;
    expectZeroLengthPacketAfter(expectedBytes_ + MTPContainer::headerLength);
    finishDataPhase(*pending_, received_);
}

void ScriptedDevice::finishDataPhase(const DeviceCommand& command, const QByteArray& payload) {
    pending_.reset();
    // The data has been taken in full but nothing is stored, so a refused command leaves the
    // objects as they were.
    if (pendingFailure_) {
        respond(*pendingFailure_, command.transactionID);
        return;
    }
    switch (command.operation) {
    case rawValue(MTPOperation::sendObjectInfo): {
        MTPObject object = MTPObject::decode(0, payload);
        object.id = nextHandle_++;
        object.storageID = command.parameters.value(0);
        object.parentID = command.parameters.value(1);
        order_.append(object.id);
        objects_.insert(object.id, object);
        // The object is listed from now on, with empty contents, even if its SendObject fails or
        // never comes.
        contents_.insert(object.id, {});
        // Links this command to the SendObject that follows, which names no handle of its own.
        announced_ = object.id;
        if (omitNewHandle)
            respond(rawValue(MTPResponse::ok), command.transactionID, {object.storageID, object.parentID});
        else
            respond(rawValue(MTPResponse::ok), command.transactionID,
                    {object.storageID, object.parentID, object.id});
        return;
    }
    case rawValue(MTPOperation::sendObject):
        // If the announced object was deleted in the meantime, its data is dropped and the command
        // still succeeds.
        if (announced_ && objects_.contains(*announced_)) {
            // The count of bytes received is used, not the payload's length, which is capped for
            // large objects.
            objects_[*announced_].size = receivedBytes_;
            contents_[*announced_] = payload;
        }
        respond(rawValue(MTPResponse::ok), command.transactionID);
        return;
    default: {
        // SetObjectPropValue: only the name changes here.
        const quint32 handle = command.parameters.value(0);
        if (!objects_.contains(handle)) {
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
            return;
        }
        if (command.parameters.value(1) == MTPObjectPropertyCode::objectFileName) {
            // The payload is the bare value with no type before it, so it is read directly as a
            // string.
            MTPByteReader reader(payload);
            objects_[handle].name = reader.readPTPString();
        }
        respond(rawValue(MTPResponse::ok), command.transactionID);
        return;
    }
    }
}

} // namespace kestrune::testing
