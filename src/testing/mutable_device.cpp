/*
 * Plays an MTP device in memory, so that a test can drive a real device session without hardware.
 * What the session writes reaches handleWrite(), which takes it as a new command or, while
 * pending_ is set, as that command's data phase, and queues the answer for the session to read.
 * Objects, contents, planned failures and the command record share one mutex, so a test may look
 * at them or change them between commands. The end of the code sets up a session on a simulator
 * over a local folder instead, and turns thrown errors into values to compare.
 */
#include "testing/mutable_device.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"

#include <QDir>
#include <QtEndian>

namespace kestrune::testing {

MutableDevice::MutableDevice(qint64 packetSize)
    : transport_(std::make_shared<ScriptedMTPTransport>(packetSize)) {
    // The handler captures this, so nothing may be written through the transport once the device
    // is gone, although a session shares the transport.
    transport_->setWriteHandler(
        [this](ScriptedMTPTransport&, const QByteArray& bytes) { handleWrite(bytes); });
    // Expects the first write; each path through handleCommand() and handleDataPhase() does the
    // same for the next one.
    transport_->expectAnyWrite();
}

std::shared_ptr<MTPDeviceSession> MutableDevice::open(MTPDeviceSession::Options options,
                                                      const QString& usbName) {
    return MTPDeviceSession::open(transport_, usbName, {}, std::move(options));
}

void MutableDevice::add(const MTPObject& object, const QByteArray& contents) {
    std::lock_guard lock(mutex_);
    // Adding a handle again replaces the object but keeps its place in order_, so that children()
    // lists it once.
    if (!objects_.contains(object.id))
        order_.append(object.id);
    objects_.insert(object.id, object);
    contents_.insert(object.id, contents);
}

// Changes the object alone: its contents and its place in the listing stay. The handle must have
// been added before, because children() walks order_, which is not touched here.
void MutableDevice::replace(const MTPObject& object) {
    std::lock_guard lock(mutex_);
    objects_.insert(object.id, object);
}

std::optional<MTPObject> MutableDevice::object(quint32 handle) const {
    std::lock_guard lock(mutex_);
    if (!objects_.contains(handle))
        return std::nullopt;
    return objects_.value(handle);
}

// Objects come in the order they were added or sent, not sorted by name or handle.
QList<MTPObject> MutableDevice::children(quint32 parent, quint32 storage) const {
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

QStringList MutableDevice::childNames(quint32 parent, quint32 storage) const {
    QStringList names;
    for (const MTPObject& object : children(parent, storage))
        names.append(object.name);
    return names;
}

QByteArray MutableDevice::contents(quint32 handle) const {
    std::lock_guard lock(mutex_);
    return contents_.value(handle);
}

// Counts from the device's first command of this operation, starting at 1: occurrence 2 fails the
// second one ever sent, even if it has already passed.
void MutableDevice::failOccurrence(MTPOperation operation, int occurrence, quint16 code) {
    std::lock_guard lock(mutex_);
    failures_[rawValue(operation)][occurrence] = code;
}

// Counts from now: with three commands of the operation seen, occurrence 1 is stored as 4 and
// fails the next one.
void MutableDevice::failUpcoming(MTPOperation operation, int occurrence, quint16 code) {
    std::lock_guard lock(mutex_);
    failures_[rawValue(operation)][seen_.value(rawValue(operation)) + occurrence] = code;
}

QList<DeviceCommand> MutableDevice::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

QList<quint16> MutableDevice::operationsSent() const {
    QList<quint16> result;
    for (const DeviceCommand& command : commands())
        result.append(command.operation);
    return result;
}

int MutableDevice::count(MTPOperation operation) const {
    return int(operationsSent().count(rawValue(operation)));
}

// Empties the record but leaves seen_ alone, so the occurrences planned by failOccurrence() do not
// start over.
void MutableDevice::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void MutableDevice::respond(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    transport_->queueRead(mtpResponseContainer(code, transactionID, parameters));
}

// The data container is queued before the response, and both carry the command's transaction ID:
// that is the order in which MTP has the host read them.
void MutableDevice::sendData(const DeviceCommand& command, const QByteArray& payload) {
    transport_->queueRead(MTPContainer::data(command.operation, command.transactionID, payload));
    respond(rawValue(MTPResponse::ok), command.transactionID);
}

// Must run exactly once per command, failing or not, since it advances the count that occurrences
// are measured by. Counts only rise, so a planned failure strikes once and need not be removed.
std::optional<quint16> MutableDevice::injectedFailure(const DeviceCommand& command) {
    const int occurrence = ++seen_[command.operation];
    const auto operation = failures_.constFind(command.operation);
    if (operation == failures_.constEnd() || !operation->contains(occurrence))
        return std::nullopt;
    return operation->value(occurrence);
}

void MutableDevice::handleWrite(const QByteArray& bytes) {
    std::optional<DeviceCommand> finished;
    {
        std::lock_guard lock(mutex_);
        if (pending_) {
            // A copy, because handleDataPhase() resets pending_ when the command is complete, and
            // afterCommand still needs to know which command it was.
            const DeviceCommand command = *pending_;
            handleDataPhase(bytes);
            if (!pending_)
                finished = command;
        } else {
            const MTPContainer container = MTPContainer::decode(bytes);
            const DeviceCommand command{container.code, container.transactionID, container.parameters()};
            commands_.append(command);
            handleCommand(command);
            if (!pending_)
                finished = command;
        }
    }
    // Called after the lock is let go, so the callback can use the device's own locking methods. A
    // command with a data phase gets here only after its last data write, not when the command
    // itself arrives.
    if (finished && afterCommand)
        afterCommand(*this, *finished);
}

void MutableDevice::handleCommand(const DeviceCommand& command) {
    // A parameter the command left out reads as 0.
    const auto parameter = [&](int index) {
        return index < command.parameters.size() ? command.parameters[index] : 0;
    };
    const std::optional<quint16> failure = injectedFailure(command);
    switch (command.operation) {
    // These three get their data from the host, so no answer is queued yet, not even for an
    // injected failure: it is kept in pendingFailure_ until the data has arrived.
    case rawValue(MTPOperation::sendObjectInfo):
    case rawValue(MTPOperation::setObjectPropValue):
    case rawValue(MTPOperation::sendObject):
        pending_ = command;
        pendingFailure_ = failure;
        // Clears what an earlier SendObject left, or its byte count would end this transfer too
        // early.
        receivedBytes_ = 0;
        headerSeen_ = false;
        received_.clear();
        transport_->expectAnyWrite();
        return;
    default:
        break;
    }
    // Fails before anything is looked up or changed; an operation that would have sent data sends
    // the response alone.
    if (failure) {
        respond(*failure, command.transactionID);
        transport_->expectAnyWrite();
        return;
    }
    switch (command.operation) {
    case rawValue(MTPOperation::getDeviceInfo):
        sendData(command,
                 deviceInfoDataset(operations, QStringLiteral("Test maker"), QStringLiteral("Test player")));
        break;
    case rawValue(MTPOperation::getStorageIDs): {
        QList<quint32> identifiers;
        for (const MTPStorage& storage : storages)
            identifiers.append(storage.id);
        sendData(command, uint32ArrayPayload(identifiers));
        break;
    }
    case rawValue(MTPOperation::getStorageInfo): {
        const auto storage = std::find_if(storages.cbegin(), storages.cend(),
                                          [&](const MTPStorage& each) { return each.id == parameter(0); });
        if (storage == storages.cend())
            respond(rawValue(MTPResponse::invalidStorageID), command.transactionID);
        else
            sendData(command, storageInfoDataset(*storage));
        break;
    }
    // The parameters are the storage, a format and the parent; the format is not looked at, so
    // objects of all formats are listed.
    case rawValue(MTPOperation::getObjectHandles): {
        QList<quint32> handles;
        for (const MTPObject& object : children(parameter(2), parameter(0)))
            handles.append(object.id);
        sendData(command, uint32ArrayPayload(handles));
        break;
    }
    case rawValue(MTPOperation::getObjectInfo):
        if (objects_.contains(parameter(0)))
            sendData(command, objectInfoDataset(objects_[parameter(0)]));
        else
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        break;
    case rawValue(MTPOperation::deleteObject):
        if (objects_.remove(parameter(0)) == 0) {
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        } else {
            order_.removeAll(parameter(0));
            contents_.remove(parameter(0));
            respond(rawValue(MTPResponse::ok), command.transactionID);
        }
        break;
    // An operation without a case of its own gets a plain OK and changes nothing.
    default:
        respond(rawValue(MTPResponse::ok), command.transactionID);
        break;
    }
    transport_->expectAnyWrite();
}

// SendObject may take several writes and leaves pending_ set until the announced size is reached;
// the other two operations must bring their whole container in one write.
void MutableDevice::handleDataPhase(const QByteArray& bytes) {
    const DeviceCommand command = *pending_;
    if (command.operation == rawValue(MTPOperation::sendObject)) {
        qsizetype offset = 0;
        // Only the first write starts with the container header, which does not count as content.
        // For an announced size of 1000, a first write of 512 bytes brings 500 after the 12-byte
        // header, so 500 more are awaited. With no announced object the expected size is 0 and the
        // first write ends the phase.
        if (!headerSeen_) {
            headerSeen_ = true;
            offset = MTPContainer::headerLength;
            expectedBytes_ = announced_ && objects_.contains(*announced_) ? objects_[*announced_].size : 0;
        }
        receivedBytes_ += quint64(bytes.size() - offset);
        // Stops keeping bytes once 16 MiB are held, to spare memory. receivedBytes_ goes on
        // counting, so the end of the transfer and the object's size stay right, while contents()
        // has just the beginning of a larger file.
        if (received_.size() < (1 << 24))
            received_.append(bytes.mid(offset));
        if (receivedBytes_ < expectedBytes_) {
            transport_->expectAnyWrite();
            return;
        }
        // A transfer that fills its last packet exactly is ended by an empty packet. With 512-byte
        // packets, 500 bytes of content and the header make 512, so one is expected; 501 bytes end
        // in a short packet and need none. It has to be expected before the next command's write.
        if ((expectedBytes_ + MTPContainer::headerLength) % quint64(transport_->maximumPacketSize()) == 0)
            transport_->expectZeroLengthPacket();
        // All the bytes were taken in, but after a failure the object keeps the size and contents
        // it had before.
        if (pendingFailure_) {
            respond(*pendingFailure_, command.transactionID);
        } else {
            if (announced_ && objects_.contains(*announced_)) {
                objects_[*announced_].size = receivedBytes_;
                contents_[*announced_] = received_;
            }
            respond(rawValue(MTPResponse::ok), command.transactionID);
        }
        pending_.reset();
        transport_->expectAnyWrite();
        return;
    }

    const MTPContainer data = MTPContainer::decode(bytes);
    // Tells handleWrite() that the command is complete, on failure as well; left set, the next
    // command would be taken for data.
    pending_.reset();
    if (pendingFailure_) {
        respond(*pendingFailure_, command.transactionID);
    } else if (command.operation == rawValue(MTPOperation::sendObjectInfo)) {
        // The handle, storage and parent come from the device and the command's parameters, not
        // from the dataset. The object exists from here on with empty contents, and announced_
        // makes it the target of the next SendObject.
        MTPObject object = MTPObject::decode(0, data.payload);
        object.id = nextHandle_++;
        object.storageID = command.parameters.value(0);
        object.parentID = command.parameters.value(1);
        order_.append(object.id);
        objects_.insert(object.id, object);
        contents_.insert(object.id, {});
        announced_ = object.id;
        // Leaves out the third parameter, so a test can see how the session copes when it is not
        // told the new object's handle.
        if (omitNewHandle)
            respond(rawValue(MTPResponse::ok), command.transactionID, {object.storageID, object.parentID});
        else
            respond(rawValue(MTPResponse::ok), command.transactionID,
                    {object.storageID, object.parentID, object.id});
    } else {
        // The property code is not looked at: any value set is read as a string and becomes the
        // object's name.
        const quint32 handle = command.parameters.value(0);
        MTPByteReader reader(data.payload);
        const QString name = reader.readPTPString();
        if (objects_.contains(handle)) {
            objects_[handle].name = name;
            respond(rawValue(MTPResponse::ok), command.transactionID);
        } else {
            respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        }
    }
    transport_->expectAnyWrite();
}

// --- SimulatorSession ---

SimulatorSession::SimulatorSession(MTPDeviceSession::Options options, bool answersObjectPropertyLists) {
    LocalSwitchMTPTransport::Options simulator;
    simulator.answersObjectPropertyLists = answersObjectPropertyLists;
    simulator.pacer = pacer;
    // Reports the same fixed space for every path, 0x40000000 or 1,073,741,824, so that results do
    // not depend on the disk of the machine running the test.
    simulator.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x40000000}; };
    transport = std::make_shared<LocalSwitchMTPTransport>(root.path(), false,
                                                          LocalSwitchMTPTransport::Environment{}, simulator);
    // The session is opened on the counter, not on the simulator directly, so its traffic passes
    // through the counter from the first command on.
    counter = std::make_shared<CountingMTPTransport>(transport);
    session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {}, std::move(options));
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Empty when the call threw nothing. Something thrown that is neither a KestruneError nor a
// std::exception passes on to the caller.
QString errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const KestruneError& error) {
        return error.englishDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Nothing thrown and an error of another kind both give nullopt, so a test that must tell them
// apart needs errorText() as well.
std::optional<MTPProtocolError::Case> errorCase(const std::function<void()>& call) {
    try {
        call();
    } catch (const MTPProtocolError& error) {
        return error.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace kestrune::testing
