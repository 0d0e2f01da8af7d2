/*
 * Plays the device's end of an MTP connection: the host's writes enter through receive, and
 * answers gather in outgoingData_ until read hands them out. A command is dispatched at once or
 * kept in pendingCommand_ until its data phase arrives. An upload takes two transactions in order:
 * SendObjectInfo fills pendingUpload_, then SendObject streams the bytes to disk through
 * receivingFile_. A download's bytes are read from outgoingFile_ piece by piece, with its response
 * held back in outgoingResponse_. Cancelling either kind of transfer sets cancelUnheard_, which
 * makes one later transfer of the host fail.
 */
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_response_codes.h"
#include "mtp/simulator/local_switch_transport_state.h"

#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

using namespace SimulatorResponse;

constexpr quint16 sendObject = rawValue(MTPOperation::sendObject);

// What DBI announces: GetThumb and GetObjectPropList are missing on purpose. The property lists
// are added only where the option asks for them.
constexpr quint16 supportedOperations[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                           0x1009, 0x100B, 0x100C, 0x100D, 0x9803, 0x9804};
constexpr quint16 getObjectPropList = rawValue(MTPOperation::getObjectPropList);

} // namespace

// MARK: writes

qint64 LocalSwitchMTPTransport::State::transferBytes(const QByteArray& data) const {
    // Once receivingFile_ is set the container header is behind us, so every byte of a write
    // belongs to the object.
    if (receivingFile_)
        return data.size();
    // The first write of the data phase still carries the header: a header plus 500 bytes counts
    // as 500, and a write shorter than a header as 0, not as a negative number.
    if (pendingCommand_ && pendingCommand_->code == sendObject)
        return data.size() < MTPContainer::headerLength ? 0 : data.size() - MTPContainer::headerLength;
    return 0;
}

// Looks at the data without taking it, so receive can refuse a write while the pending command and
// upload are still untouched.
bool LocalSwitchMTPTransport::State::writesToVolume(const QByteArray& data) const {
    if (receivingFile_)
        return true;
    if (pendingCommand_)
        return true; // the data phase of an upload or a rename
    if (data.size() < MTPContainer::headerLength)
        return false;
    // The header alone settles it: the length is skipped, then the type and the operation code are
    // read.
    MTPByteReader reader(data.first(MTPContainer::headerLength));
    reader.readUInt32();
    if (reader.readUInt16() != MTPContainerType::command)
        return false;
    const quint16 code = reader.readUInt16();
    // Three of these touch the disk only in their data phase. They count from the command on, so a
    // volume that has gone is noticed before the host sends any data.
    return code == rawValue(MTPOperation::deleteObject) || code == rawValue(MTPOperation::sendObjectInfo) ||
           code == sendObject || code == rawValue(MTPOperation::setObjectPropValue);
}

void LocalSwitchMTPTransport::State::receive(const QByteArray& data) {
    // The bytes of this write are dropped with the error. The flag is cleared by the call, so the
    // next write is handled normally.
    if (takeUnheardCancel())
        throw MTPProtocolError::cancelled();
    // Fails the write itself, as the connection would have been refused: nothing of it is taken.
    if (writesToVolume(data))
        checkVolumeForWriting();
    // Must be tested before pendingCommand_, which stays set until the object is finished: the
    // other way round, the second piece of an object would be parsed as a container header.
    if (receivingFile_) {
        receiveObjectBytes(data, 0);
        return;
    }
    if (pendingCommand_) {
        // A copy, because both handlers reset pendingCommand_ and go on using the command they
        // were given.
        const MTPContainer command = *pendingCommand_;
        if (command.code == sendObject)
            beginObjectTransfer(data, command);
        else
            receiveDataContainer(data, command);
        return;
    }
    const MTPContainer command = MTPContainer::decode(data);
    // A data container that no command is waiting for fails the write itself; no response is
    // queued for it.
    if (command.type != MTPContainerType::command)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("The simulator expected an MTP command.")));
    receiveCommand(command);
}

void LocalSwitchMTPTransport::State::receiveCommand(const MTPContainer& command) {
    // A refusal is the peer's answer, never a failed write.
    try {
        // Payloads are built before queueData is called with them, so a handler that throws while
        // building one leaves no data container ahead of the refusal.
        dispatch(command);
    } catch (const ResponseFailure& failure) {
        queueResponse(command, failure.code);
    } catch (...) {
        queueResponse(command, generalError);
    }
}

void LocalSwitchMTPTransport::State::dispatch(const MTPContainer& command) {
    const QList<quint32> parameters = command.parameters();
    // The answer to an absent parameter depends on the operation: InvalidStorageID where a storage
    // is asked for, InvalidParameter where an object handle is.
    const auto firstParameter = [&](quint16 missingCode) {
        if (parameters.isEmpty())
            throw ResponseFailure(missingCode);
        return parameters.first();
    };
    const auto operation = mtpOperation(command.code);
    if (!operation)
        throw ResponseFailure(operationNotSupported);
    // There is no default case: an operation known to mtpOperation but not handled here would fall
    // through to the plain ok at the end.
    switch (*operation) {
    case MTPOperation::getDeviceInfo:
        queueData(command, deviceInfoPayload());
        break;
    case MTPOperation::openSession:
        if (sessionIsOpen_)
            throw ResponseFailure(sessionAlreadyOpen);
        sessionIsOpen_ = true;
        break;
    case MTPOperation::closeSession:
        // Only the flag changes: registered handles and a pending upload outlast the session.
        sessionIsOpen_ = false;
        break;
    case MTPOperation::getStorageIDs: {
        // A console whose card was taken out lists no storage on it; every storage here lives on
        // the volume, so a volume gone takes them all, rather than showing an empty, healthy card.
        const bool gone = isVolumeGone();
        QByteArray payload;
        // The count must agree with the loop below: two storages give a 2 and two IDs, a volume
        // that is gone gives a lone 0.
        appendUInt32(payload, gone ? 0 : quint32(storages_.size()));
        for (const Storage& each : storages_)
            if (!gone)
                appendUInt32(payload, each.id);
        queueData(command, payload);
        break;
    }
    case MTPOperation::getStorageInfo: {
        const Storage* found = storage(firstParameter(invalidStorageID));
        if (!found || isVolumeGone())
            throw ResponseFailure(invalidStorageID);
        queueData(command, storageInfoPayload(*found));
        break;
    }
    case MTPOperation::getObjectHandles:
        if (isVolumeGone())
            throw ResponseFailure(invalidStorageID);
        queueData(command, objectHandlesPayload(parameters));
        break;
    case MTPOperation::getObjectInfo: {
        queueData(command, objectInfoPayload(object(firstParameter(invalidParameter))));
        break;
    }
    case MTPOperation::getObject:
        // Queues its own data phase and response.
        beginObjectRead(object(firstParameter(invalidParameter)), command);
        return;
    case MTPOperation::deleteObject:
        deleteObject(object(firstParameter(invalidParameter)));
        break;
    case MTPOperation::sendObjectInfo:
    case MTPOperation::setObjectPropValue:
        // Answered when the data phase arrives.
        pendingCommand_ = command;
        return;
    case MTPOperation::sendObject:
        // Refused before pendingCommand_ is set, so the host's next write is read as a command and
        // not as object data.
        if (!pendingUpload_)
            throw ResponseFailure(invalidParameter);
        pendingCommand_ = command;
        // Counted when the command is accepted, even if its data phase is later refused or
        // cancelled.
        ++objectTransfers_;
        return;
    case MTPOperation::getObjectPropValue:
        queueData(command, objectSizePayload(command));
        break;
    case MTPOperation::getObjectPropList:
        // With the option off the payload builder throws OperationNotSupported, in step with
        // deviceInfoPayload, which then does not announce the operation.
        queueData(command, objectPropertyListPayload(parameters));
        break;
    case MTPOperation::getThumb:
        throw ResponseFailure(operationNotSupported);
    }
    // Cases that break end here, so the response goes behind the data container, in the order the
    // host reads them. Cases that return have queued their response elsewhere or owe it after the
    // data phase.
    queueResponse(command, ok);
}

// Expects the handle and then the property code. The handle is judged first, so a bad handle with
// an unsupported property is answered with InvalidObjectHandle.
QByteArray LocalSwitchMTPTransport::State::objectSizePayload(const MTPContainer& command) {
    const QList<quint32> parameters = command.parameters();
    if (parameters.size() < 2)
        throw ResponseFailure(invalidObjectHandle);
    std::optional<CurrentObject> current;
    try {
        current = object(parameters.at(0));
    } catch (...) {
        // Whatever object() throws, a file system error included, reaches the host as a bad handle
        // and not as a general error.
        throw ResponseFailure(invalidObjectHandle);
    }
    if (parameters.at(1) != MTPObjectPropertyCode::objectSize)
        throw ResponseFailure(operationNotSupported);
    // The wire value is unsigned: a size of -1 would be sent as 18446744073709551615 without the
    // clamp to 0.
    const quint64 size = current->isFolder() ? 0 : quint64(std::max<qint64>(current->status.size, 0));
    QByteArray payload;
    appendUInt64(payload, size);
    return payload;
}

// Completes SendObjectInfo or SetObjectPropValue. The data container has to arrive whole in one
// write, because pendingCommand_ is dropped whatever the outcome.
void LocalSwitchMTPTransport::State::receiveDataContainer(const QByteArray& data,
                                                          const MTPContainer& command) {
    MTPContainer container;
    try {
        container = MTPContainer::decode(data);
    } catch (...) {
        // Were it left set, the host's next command would be taken for this data phase again.
        pendingCommand_.reset();
        throw;
    }
    pendingCommand_.reset();
    // A container of another transaction breaks the protocol, so the write fails. Refusals of a
    // well-formed container, further down, are answered with a response instead.
    if (container.type != MTPContainerType::data || container.code != command.code ||
        container.transactionID != command.transactionID)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("The simulator received mismatched MTP data.")));

    const QList<quint32> parameters = command.parameters();
    try {
        if (command.code == rawValue(MTPOperation::setObjectPropValue)) {
            // The file name is the one property that can be set, which makes this operation a
            // rename.
            if (parameters.size() < 2 || parameters.at(1) != MTPObjectPropertyCode::objectFileName)
                throw ResponseFailure(invalidParameter);
            MTPByteReader reader(container.payload);
            renameObject(parameters.at(0), reader.readPTPString());
            queueResponse(command, ok);
        } else if (command.code == rawValue(MTPOperation::sendObjectInfo)) {
            if (parameters.size() < 2)
                throw ResponseFailure(invalidParameter);
            // Runs before the earlier announcement is dropped: if it throws, the steps below are
            // skipped and that announcement keeps its place in pendingUpload_.
            PendingUpload upload = prepareUpload(container.payload, parameters);
            // The earlier announcement never got its data: its empty file would stay behind.
            if (pendingUpload_)
                removePreparedFile(*pendingUpload_);
            pendingUpload_ = upload;
            // The host learns the object's handle here, before it has sent any of its bytes.
            queueResponse(command, ok, {upload.storageID, upload.parentID, upload.handle});
        } else {
            throw ResponseFailure(operationNotSupported);
        }
    } catch (const ResponseFailure& failure) {
        queueResponse(command, failure.code);
    } catch (...) {
        queueResponse(command, generalError);
    }
}

// Checks the header and opens the file, then passes the rest of this write on. Later writes go
// straight to receiveObjectBytes, so an object may arrive in pieces of differing sizes.
void LocalSwitchMTPTransport::State::beginObjectTransfer(const QByteArray& data,
                                                         const MTPContainer& command) {
    if (!pendingUpload_)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("The simulator received SendObject without SendObjectInfo.")));
    // The header must come whole in the first write. Both pending fields stay set on this error,
    // so another write is again taken as the start of the data phase.
    if (data.size() < MTPContainer::headerLength)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("The simulator received an incomplete object header: %1 bytes.")),
            {QString::number(data.size())});

    MTPByteReader reader(data.first(MTPContainer::headerLength));
    const quint32 length = reader.readUInt32();
    const quint16 type = reader.readUInt16();
    const quint16 code = reader.readUInt16();
    const quint32 transactionID = reader.readUInt32();
    // A copy, since the refusal below resets pendingUpload_ and still needs to know which file to
    // remove.
    const PendingUpload upload = *pendingUpload_;
    // The length includes the header: with the 12 bytes read here, an upload of 1000 bytes must
    // say 1012. The field has 32 bits, too few for objects of 4 GiB and more, so unknownLength is
    // accepted with any announced size. Testing for at least a header's length first keeps the
    // unsigned subtraction from wrapping.
    const bool lengthMatches =
        length == MTPContainer::unknownLength ||
        (length >= MTPContainer::headerLength && quint64(length) - MTPContainer::headerLength == upload.size);
    // A mismatch ends the upload with a response. The prepared file goes too, so the host has to
    // start over with SendObjectInfo.
    if (type != MTPContainerType::data || code != command.code || transactionID != command.transactionID ||
        !lengthMatches) {
        pendingUpload_.reset();
        pendingCommand_.reset();
        removePreparedFile(upload);
        queueResponse(command, invalidParameter);
        return;
    }

    ReceivingFile receiving;
    receiving.upload = upload;
    receiving.transactionID = command.transactionID;
    // The copied upload shares its UniqueFd with pendingUpload_, so the move below takes the
    // descriptor from both and leaves receiving as its owner.
    if (upload.file && upload.file->isOpen()) {
        // The package's own file, still open since SendObjectInfo.
        receiving.file = std::move(*upload.file);
    } else if (upload.temporaryURL.isEmpty()) {
        // Without creating or truncating, and only the very file we prepared: another item that
        // took its path since must not be written over.
        fs::OpenResult opened = fs::openFile(upload.url, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
        // O_NOFOLLOW refuses a symbolic link put at the path, and O_NONBLOCK keeps the open from
        // hanging on a FIFO there.
        if (opened.fd.isOpen()) {
            // The status comes from the open descriptor, not the path, so the item checked is the
            // one that will be written even if the path changes in between.
            const auto status = simfs::openedItemStatus(opened.fd.get());
            if (status && status->type == simfs::ItemType::regularFile && status->identity == upload.identity)
                receiving.file = std::move(opened.fd);
        }
    }
    // A file that cannot be opened does not end the transaction here. The code is kept, the
    // announced bytes are still taken and counted, and the host gets the refusal once the last of
    // them is in.
    if (!receiving.file.isOpen())
        receiving.failureCode = placeGoneCode(upload).value_or(storeFull);
    receivingFile_ = std::move(receiving);
    // Called even when the header came alone: an object of size 0 is complete at that point and
    // gets its response without another write.
    receiveObjectBytes(data, MTPContainer::headerLength);
}

void LocalSwitchMTPTransport::State::receiveObjectBytes(const QByteArray& data, qsizetype offset) {
    if (!receivingFile_)
        throw MTPProtocolError::disconnected();
    ReceivingFile& receiving = *receivingFile_;
    const quint64 count = quint64(data.size() - offset);
    const quint64 size = receiving.upload.size;
    // With 100 bytes announced and 60 received, 40 remain: a write of 40 completes the object, one
    // of 41 is refused whole.
    const quint64 remaining = size - std::min(receiving.receivedBytes, size);
    if (count > remaining) {
        // More than announced: nothing of it is written and the object is given up.
        receiving.file.close();
        // Taken out first, because receiving refers into receivingFile_ and is no longer valid
        // after the reset.
        const PendingUpload upload = receiving.upload;
        const quint32 transactionID = receiving.transactionID;
        receivingFile_.reset();
        pendingUpload_.reset();
        pendingCommand_.reset();
        removePreparedFile(upload);
        outgoingData_ += response(sendObject, transactionID, invalidParameter);
        return;
    }
    if (!receiving.failureCode && count > 0 && receiving.file.isOpen()) {
        if (fs::writeAllReportingError(receiving.file.get(), data.constData() + offset, qint64(count)) != 0) {
            // The place is examined before our own file is removed. After the removal,
            // placeGoneCode would find no file at the path and blame the host's handle for a full
            // disk.
            receiving.failureCode = placeGoneCode(receiving.upload).value_or(storeFull);
            receiving.file.close();
            removePreparedFile(receiving.upload);
        }
    }
    receiving.receivedBytes += count;
    if (receiving.receivedBytes == size) {
        const quint16 code = receiving.failureCode ? *receiving.failureCode : publishReceivedFile(receiving);
        // Closed only after publishing, which relies on the file still being held, and before
        // finishReceiving, whose reset destroys what receiving refers to.
        receiving.file.close();
        finishReceiving(code);
    }
}

// Returns the code for the host. A file made at its final path only has to be found there still,
// while a package is moved there from temporaryURL.
quint16 LocalSwitchMTPTransport::State::publishReceivedFile(ReceivingFile& receiving) {
    const PendingUpload& upload = receiving.upload;
    const QString received = upload.temporaryURL.isEmpty() ? upload.url : upload.temporaryURL;
    try {
        // Set before the rename, so a package appears at its final path with its date already in
        // place.
        fs::applyLocalTimestamps(received, upload.modifiedAt);
    } catch (...) {
        // The bytes arrived; a date that cannot be set is not worth failing the upload.
    }
    if (upload.temporaryURL.isEmpty()) {
        // Filled where it was made: the bytes reached the file even where its folder was removed
        // meanwhile (an open file outlives its name), so the object is complete only where the file
        // still stands at its name.
        const auto status = simfs::itemStatusIfPresent(upload.url);
        // The identity matters as much as the name: another file that took the path meanwhile does
        // not make this upload a success.
        if (status && status->type == simfs::ItemType::regularFile && status->identity == upload.identity)
            return ok;
        // GeneralError is left for the case where the folder stands and something has the name,
        // but it is not the file we filled.
        return placeGoneCode(upload).value_or(generalError);
    }
    // Named while still held, so no other simulator's start takes it for abandoned meanwhile. The
    // destination folder may have gone or been swapped for a link since SendObjectInfo.
    try {
        // The folder is checked, not the file, because the package has nothing at url yet. The
        // code thrown here never reaches the host: the catch below chooses its own.
        if (!isWithinRoot(QFileInfo(upload.url).path()))
            throw ResponseFailure(generalError);
        fs::renameNoReplace(upload.temporaryURL, upload.url);
    } catch (...) {
        // Removing first does no harm here, unlike after a failed write: for a package,
        // placeGoneCode looks only at the destination folder.
        removePreparedFile(upload);
        return placeGoneCode(upload).value_or(generalError);
    }
    return ok;
}

void LocalSwitchMTPTransport::State::finishReceiving(quint16 code) {
    // Read before the reset that destroys it. With all three fields empty, the host's next write
    // is taken as a command again.
    const quint32 transactionID = receivingFile_->transactionID;
    receivingFile_.reset();
    pendingUpload_.reset();
    pendingCommand_.reset();
    outgoingData_ += response(sendObject, transactionID, code);
}

void LocalSwitchMTPTransport::State::removePreparedFile(const PendingUpload& upload) const {
    // A folder needs no object data to be complete, so dropping its announcement must not delete
    // it.
    if (upload.isFolder)
        return;
    // Only the file we created; a failure is of no consequence to the host.
    const QString prepared = upload.temporaryURL.isEmpty() ? upload.url : upload.temporaryURL;
    const auto status = simfs::itemStatusIfPresent(prepared);
    if (status && status->type == simfs::ItemType::regularFile && status->identity == upload.identity)
        ::unlink(fs::encodedPath(prepared).constData());
}

// The folder is tested first, because a vanished folder takes the file with it and would otherwise
// be reported as a lost file.
std::optional<quint16> LocalSwitchMTPTransport::State::placeGoneCode(const PendingUpload& upload) const {
    const auto folder = simfs::itemStatusIfPresent(QFileInfo(upload.url).path());
    if (!folder || folder->type != simfs::ItemType::directory)
        return invalidParentObject;
    // A package's file waits aside under another name until complete: only its folder can go.
    if (!upload.temporaryURL.isEmpty())
        return std::nullopt;
    // Only an empty path counts. If another item has the name, nothing is returned and the caller
    // falls back to its own code.
    if (!simfs::itemStatusIfPresent(upload.url))
        return invalidObjectHandle;
    return std::nullopt;
}

// Has no effect on an upload: the end of an object is recognised by its announced size, not by an
// empty packet. The call only reports a closed connection or an unheard cancel.
void LocalSwitchMTPTransport::State::writeZeroLengthPacket() {
    if (isClosed)
        throw MTPProtocolError::disconnected();
    if (takeUnheardCancel())
        throw MTPProtocolError::cancelled();
}

// Clears the flag as it reports it, so one cancel fails one transfer, whichever comes first: a
// write, an empty packet or a read. After close it reports nothing, which lets read answer with
// the disconnection.
bool LocalSwitchMTPTransport::State::takeUnheardCancel() {
    if (!cancelUnheard_ || isClosed)
        return false;
    cancelUnheard_ = false;
    return true;
}

bool LocalSwitchMTPTransport::State::cancelObjectSend(quint32 transactionID) {
    if (isClosed)
        return false;
    // A send can be cancelled in two stages: while its bytes stream in, or after the SendObject
    // command while its first data is awaited, when only pendingCommand_ knows the transaction.
    if (receivingFile_ && receivingFile_->transactionID == transactionID) {
        receivingFile_->file.close();
        receivingFile_.reset();
    } else if (!pendingCommand_ || pendingCommand_->code != sendObject ||
               pendingCommand_->transactionID != transactionID) {
        return false;
    }
    // A filled temporaryURL marks a package. pendingUpload_ still describes it although
    // receivingFile_ is gone, so the removal has to come before the reset below.
    if (pendingUpload_ && !pendingUpload_->temporaryURL.isEmpty())
        removePreparedFile(*pendingUpload_);
    pendingUpload_.reset();
    pendingCommand_.reset();
    cancelUnheard_ = true;
    return true;
}

// MARK: reads

qint64 LocalSwitchMTPTransport::State::readPacingCount(qint64 maximumLength) const {
    // Mirrors the order in read: queued containers go out first and count as 0. After that, with
    // 500 bytes of the file left and 300 asked for, the count is 300.
    if (outgoingOffset_ < outgoingData_.size())
        return 0;
    return qint64(std::min<quint64>(outgoingFileRemaining_, quint64(std::max<qint64>(maximumLength, 0))));
}

QByteArray LocalSwitchMTPTransport::State::read(qint64 maximumLength) {
    if (takeUnheardCancel())
        throw MTPProtocolError::cancelled();
    const qsizetype unread = outgoingData_.size() - outgoingOffset_;
    if (isClosed && unread == 0 && !outgoingFile_.isOpen())
        throw MTPProtocolError::disconnected();
    const qint64 wanted = std::max<qint64>(maximumLength, 0);
    if (unread > 0) {
        // One call serves one source: with 12 bytes queued and a file open, a request for 512
        // returns those 12, and the file starts with the next call.
        const qsizetype count = qsizetype(std::min<qint64>(unread, wanted));
        QByteArray bytes = outgoingData_.sliced(outgoingOffset_, count);
        outgoingOffset_ += count;
        if (outgoingOffset_ == outgoingData_.size()) {
            outgoingData_.clear();
            outgoingOffset_ = 0;
        }
        return bytes;
    }
    if (outgoingFile_.isOpen()) {
        const qint64 count = qint64(std::min<quint64>(outgoingFileRemaining_, quint64(wanted)));
        // A request for no bytes must leave here, or the empty result would be taken below for a
        // file that ended early.
        if (count == 0)
            return {};
        // The buffer is reused unless the host still holds the previous piece; then a fresh one
        // costs no more than before, and nothing is copied.
        if (!readBuffer_.isDetached() || readBuffer_.capacity() < count)
            readBuffer_ = QByteArray(count, Qt::Uninitialized);
        readBuffer_.resize(count);
        qint64 got = 0;
        try {
            got = fs::readFully(outgoingFile_.get(), readBuffer_.data(), count, outgoingFilePath_);
        } catch (const KestruneError& error) {
            // The simulated device's own failure: its English text for the log, set apart for the user.
            throw MTPProtocolError::transport(error.englishDescription())
                .withReason(nullptr, error.englishDescription());
        }
        // A short read is passed on as it is and lowers the remainder by what was got. Only a read
        // that gets nothing while bytes are still due is an error.
        readBuffer_.resize(got);
        // Shares the buffer instead of copying it. While the host keeps this piece, readBuffer_ is
        // not detached, which is what the check above looks for on the next read.
        const QByteArray bytes = readBuffer_;
        if (bytes.isEmpty())
            throw MTPProtocolError::transport(
                QString::fromUtf8(QT_TRID_NOOP("The simulator file ended before its declared size.")));
        outgoingFileRemaining_ -= quint64(bytes.size());
        if (outgoingFileRemaining_ == 0) {
            if (const int code = outgoingFile_.close(); code != 0) {
                const QString failure =
                    FileSystemError(QStringLiteral(QT_TRID_NOOP("close")), outgoingFilePath_, code)
                        .englishDescription();
                throw MTPProtocolError::transport(failure).withReason(nullptr, failure);
            }
            // Queued with the last piece, so the next read finds the response in outgoingData_,
            // behind every byte of the file.
            if (outgoingResponse_) {
                outgoingData_ += *outgoingResponse_;
                outgoingResponse_.reset();
            }
        }
        return bytes;
    }
    return {};
}

bool LocalSwitchMTPTransport::State::cancelObjectRead(quint32 transactionID) {
    // Unread queued bytes count as well: once the file is fully read and closed, the response may
    // still be waiting.
    const bool underWay = outgoingFile_.isOpen() || outgoingOffset_ < outgoingData_.size();
    // With no object read recorded, outgoingTransaction_ is empty and equals no transaction
    // number, so the cancel is turned down.
    if (isClosed || outgoingTransaction_ != transactionID || !underWay)
        return false;
    outgoingFile_.close();
    outgoingFileRemaining_ = 0;
    outgoingResponse_.reset();
    outgoingData_.clear();
    outgoingOffset_ = 0;
    outgoingTransaction_.reset();
    cancelUnheard_ = true;
    return true;
}

// MARK: close

void LocalSwitchMTPTransport::State::close() {
    if (isClosed)
        return;
    isClosed = true;
    if (receivingFile_)
        receivingFile_->file.close();
    outgoingFile_.close();
    // A partly received object, or an announced file whose data never came, goes away.
    if (pendingUpload_)
        removePreparedFile(*pendingUpload_);
    // Reset only after the removal above. That removal covers plain files as well as packages,
    // whereas cancelObjectSend leaves a plain file with what arrived; a finished upload has
    // already left pendingUpload_ and is not touched.
    pendingUpload_.reset();
    receivingFile_.reset();
    outgoingData_.clear();
    outgoingOffset_ = 0;
}

// MARK: queueing

void LocalSwitchMTPTransport::State::queueData(const MTPContainer& command, const QByteArray& payload) {
    // Appended, not assigned: bytes of an earlier answer that the host has yet to read stay in
    // front.
    outgoingData_ += MTPContainer::data(command.code, command.transactionID, payload);
}

void LocalSwitchMTPTransport::State::queueResponse(const MTPContainer& command, quint16 code,
                                                   const QList<quint32>& parameters) {
    outgoingData_ += response(command.code, command.transactionID, code, parameters);
}

// The fields carry no names or offsets, so their order and widths are the format: adding or
// dropping one shifts everything behind it.
QByteArray LocalSwitchMTPTransport::State::deviceInfoPayload() const {
    QByteArray payload;
    appendUInt16(payload, 100); // StandardVersion
    appendUInt32(payload, 0);   // VendorExtensionID
    appendUInt16(payload, 100); // VendorExtensionVersion
    appendPTPString(payload, QStringLiteral("DBI MTP responder"));
    appendUInt16(payload, 0); // FunctionalMode
    const bool listsProperties = options_.answersObjectPropertyLists;
    // Must equal the number of codes appended below: the 13 fixed ones, or 14 with property lists.
    appendUInt32(payload, quint32(std::size(supportedOperations)) + (listsProperties ? 1 : 0));
    for (const quint16 code : supportedOperations)
        appendUInt16(payload, code);
    if (listsProperties)
        appendUInt16(payload, getObjectPropList);
    for (int emptyArray = 0; emptyArray < 4; ++emptyArray)
        appendUInt32(payload, 0); // events, device properties, capture and playback formats
    // The four closing strings are, in MTP's order, manufacturer, model, device version and serial
    // number.
    appendPTPString(payload, QStringLiteral("Nintendo"));
    appendPTPString(payload, QStringLiteral("Nintendo Switch"));
    appendPTPString(payload, QStringLiteral("DBI Simulator"));
    appendPTPString(payload, QStringLiteral("KESTRUNE-SIM-0001"));
    return payload;
}

} // namespace kestrune
