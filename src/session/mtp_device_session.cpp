/*
 * Runs one MTP session over a transport and is the front through which callers list, download,
 * upload and edit. open() constructs the session and runs bootstrap(), which identifies the
 * device, opens the session, loads the storages and clears temporaries left by earlier uploads.
 * Later operations go to helper namespaces with the shared channel_ and, where needed, a copy of
 * facts_, which factsMutex_ guards. Upload temporaries still outstanding at close() or destruction
 * go into a record keyed by device, from which a later bootstrap() picks them up.
 */
#include "session/mtp_device_session.h"

#include "base/errors.h"
#include "base/log_line.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/object_creation.h"
#include "session/object_download.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "session/safe_upload.h"

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace kestrune {

namespace {

constexpr qint64 mebibyte = 1048576;

// Rethrows the stored exception to look at its type; anything but a protocol error carrying
// exactly this response code gives false.
bool isResponse(const std::exception_ptr& error, MTPResponse code) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& failure) {
        return failure.errorCase() == MTPProtocolError::Case::response && failure.code() == rawValue(code);
    } catch (...) {
        return false;
    }
}

// A chunk size of zero or less means none was chosen, and the process-wide size applies. The
// options come by value so that the callbacks can be moved out.
MTPTransactionChannelOptions channelOptions(MTPDeviceSessionOptions options) {
    return {options.transferChunkSize > 0 ? options.transferChunkSize : MTPDeviceSession::transferChunkSize(),
            std::move(options.uptime), std::move(options.logObserver)};
}

} // namespace

MTPDeviceSession::MTPDeviceSession(std::shared_ptr<MTPTransport> transport, Options options,
                                   std::shared_ptr<LeftUploadTemporaries> leftTemporaries)
    : catalogSessionID_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , leftTemporaries_(std::move(leftTemporaries))
    , channel_(std::move(transport), channelOptions(std::move(options))) {}

MTPDeviceSession::~MTPDeviceSession() {
    // The last owner may be the main thread, which never writes the file: without a close, the
    // record holds them in memory until the next write a session makes on its worker.
    keepLeftTemporaries(false);
}

std::shared_ptr<MTPDeviceSession>
MTPDeviceSession::open(std::shared_ptr<MTPTransport> transport, const QString& usbName, std::stop_token token,
                       Options options, std::shared_ptr<LeftUploadTemporaries> leftTemporaries) {
    auto session = std::make_shared<MTPDeviceSession>(std::move(transport), std::move(options),
                                                      std::move(leftTemporaries));
    // A failed start is closed here and not left to the destructor, because close() writes
    // outstanding temporaries to the record at once while the destructor only defers them.
    try {
        session->bootstrap(usbName, token);
    } catch (...) {
        session->close();
        throw;
    }
    return session;
}

// facts_ stays filled after closing. The last step depends on that, since the record's key is
// built from the device info.
void MTPDeviceSession::close() noexcept {
    channel_.close();
    channel_.markContentsChanged();
    channel_.keptListings().clear();
    keepLeftTemporaries(true);
}

// Joins three fields with newlines, such as "maker\nmodel\n42". The key is empty until bootstrap()
// has stored the device info, and devices that report the same three values share one.
QString MTPDeviceSession::leftTemporariesKey() const {
    const std::optional<MTPDeviceInfo> info = deviceInfo();
    if (!info)
        return {};
    return info->manufacturer + QLatin1Char('\n') + info->model + QLatin1Char('\n') + info->serialNumber;
}

void MTPDeviceSession::keepLeftTemporaries(bool writeNow) noexcept {
    // close() and the destructor both come here, and the first call wins. After a close() the
    // destructor does nothing more, so the record is not handed the same temporaries twice.
    std::call_once(leftKept_, [this, writeNow] {
        if (!leftTemporaries_)
            return;
        const QList<UploadTemporary> left = channel_.uploadTemporaries().outstanding();
        const QString key = leftTemporariesKey();
        // Without a key the temporaries could not be matched to a device later, so nothing is
        // kept.
        if (left.isEmpty() || key.isEmpty())
            return;
        // Both callers must not throw, so a failure to keep the record is logged and ends here.
        try {
            if (writeNow)
                leftTemporaries_->keep(key, left);
            else
                leftTemporaries_->keepWithNextWrite(key, left);
            for (const UploadTemporary& temporary : left)
                channel_.logWarn(LogLine(QStringLiteral("mtp.upload.temporary-kept-for-next-session"))
                                     .field("storage", temporary.storageID)
                                     .field("parent", temporary.parentID)
                                     .field("name", temporary.name));
        } catch (const std::exception& error) {
            channel_.logError(error, QStringLiteral("mtp.upload.temporary-keep-failed"));
        }
    });
}

// Tries to remove what earlier sessions left on this device. It needs the device info for the key
// and the storages in facts(), so bootstrap() calls it last.
void MTPDeviceSession::removeLeftTemporaries(const std::stop_token& token) {
    if (!leftTemporaries_)
        return;
    const QString key = leftTemporariesKey();
    const QList<UploadTemporary> left = leftTemporaries_->pending(key);
    if (left.isEmpty())
        return;
    // The error is held back so that the record is updated even when removal stops halfway.
    std::exception_ptr failure;
    try {
        leftovers::removeTemporaries(channel_, facts(), left, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only what the channel no longer follows leaves the record; the rest stays there, and this
    // session keeps it again when it closes.
    QStringList settled;
    // With "A" and "B" pending and the channel still following "B", only "A" is forgotten. Names
    // alone are compared.
    const QList<UploadTemporary> followed = channel_.uploadTemporaries().outstanding();
    for (const UploadTemporary& temporary : left)
        if (std::none_of(followed.begin(), followed.end(),
                         [&temporary](const UploadTemporary& still) { return still.name == temporary.name; }))
            settled.append(temporary.name);
    leftTemporaries_->forget(key, settled);
    if (!failure)
        return;
    // Cancellation goes on to the caller. Another standard exception is logged and passed on only
    // if the channel is no longer open, so a stubborn leftover does not keep the device from being
    // used.
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        channel_.logError(error, QStringLiteral("mtp.upload.temporaries-removal-failed"));
        if (!channel_.isOpen())
            throw;
    }
}

// Stops the channel without touching the listings or the record; outstanding temporaries are kept
// later by close() or the destructor.
void MTPDeviceSession::abort() noexcept {
    channel_.abort();
}

quint64 MTPDeviceSession::linkActivity() const noexcept {
    return channel_.transport()->activity();
}

// The order matters: device info, session, facts, storages, leftovers. An exception that escapes
// leaves the session half set up, and open() then closes it.
void MTPDeviceSession::bootstrap(const QString& usbName, std::stop_token token) {
    std::optional<MTPDeviceInfo> info;
    bool openedForDeviceInfo = false;
    {
        // The inner block ends this transaction before openSessionWithReopen() begins its own. The
        // request carries transaction ID 0 because no session exists yet.
        auto transaction = channel_.begin(token);
        try {
            const QByteArray data = transaction.requestData(MTPOperation::getDeviceInfo, {}, 0);
            transaction.release();
            info = MTPDeviceInfo::decode(data);
        } catch (...) {
            // Some responders answer GetDeviceInfo only inside a session: open one first.
            if (!isResponse(std::current_exception(), MTPResponse::sessionNotOpen))
                throw;
            openedForDeviceInfo = true;
        }
    }

    openSessionWithReopen(token);
    channel_.markOpen();
    // OpenSession itself went out with ID 0, so numbering inside the session starts at 1.
    channel_.setNextTransactionID(1);
    // Asks again only if the first request was refused for want of a session. On either path info
    // holds a value by the time it is dereferenced below.
    if (openedForDeviceInfo)
        info = MTPDeviceInfo::decode(channel_.requestData(MTPOperation::getDeviceInfo, {}, token));

    const MTPDeviceProfile detected = MTPDeviceProfile::detect(*info, usbName);
    {
        // Stored before the storages are read, so for a short time other threads can see a profile
        // with an empty storage list.
        std::lock_guard lock(factsMutex_);
        facts_.deviceInfo = info;
        facts_.profile = detected;
    }
    const bool batchProperties = info->supports(MTPOperation::getObjectPropList);
    channel_.logInfo(LogLine(QStringLiteral("mtp.session.opened"))
                         .field("profile", detected.rawValue())
                         .field("batch-properties", batchProperties)
                         .field("usb-packet-bytes", channel_.transport()->maximumPacketSize())
                         .field("transfer-chunk-bytes", channel_.chunkSize()));

    const QList<MTPStorage> found = refreshStorages(token);
    channel_.logInfo(LogLine(QStringLiteral("mtp.storages.ready")).field("count", found.size()));
    removeLeftTemporaries(token);
}

// A device may still hold a session from an earlier connection. In that one case the old session
// is closed and opened anew; a second refusal, or any other error, reaches the caller.
void MTPDeviceSession::openSessionWithReopen(std::stop_token token) {
    // The parameter 1 is the session ID and the final 0 the transaction ID. Each attempt begins
    // its own transaction, which ends with the statement.
    const auto openOnce = [&] { channel_.begin(token).request(MTPOperation::openSession, {1}, 0); };
    try {
        openOnce();
        return;
    } catch (...) {
        if (!isResponse(std::current_exception(), MTPResponse::sessionAlreadyOpen))
            throw;
    }
    channel_.logWarn(LogLine(QStringLiteral("mtp.session-already-open")).field("action", "reopen"));
    channel_.begin(token).request(MTPOperation::closeSession, {}, 1);
    openOnce();
}

QList<MTPStorage> MTPDeviceSession::refreshStorages(std::stop_token token) {
    channel_.markContentsChanged();
    // A storage may have come or gone with everything in it.
    channel_.keptListings().clear();
    const QByteArray idData = channel_.requestData(MTPOperation::getStorageIDs, {}, token);
    MTPByteReader reader(idData);
    const QList<quint32> identifiers = reader.readUInt32Array();
    // Collected in a local list so that no lock is held during the requests. If one fails, facts_
    // keeps the previous storages.
    QList<MTPStorage> collected;
    collected.reserve(identifiers.size());
    for (const quint32 identifier : identifiers)
        collected.append(MTPStorage::decode(
            identifier, channel_.requestData(MTPOperation::getStorageInfo, {identifier}, token)));
    std::lock_guard lock(factsMutex_);
    facts_.storages = collected;
    return collected;
}

qint64 MTPDeviceSession::transferChunkSize() {
    // Read once per process; a static local is initialised once, safely from any thread.
    static const qint64 size = configuredTransferChunkSize(QProcessEnvironment::systemEnvironment());
    return size;
}

// Reads the chunk size in MiB. "4" gives 4 MiB, "100" is held to 16, and "0", "1" or "-5" give 1.
// Text that is no whole number, such as "8MB" or " 4", gives the default of 8.
qint64 MTPDeviceSession::configuredTransferChunkSize(const QProcessEnvironment& environment) {
    constexpr qint64 fallback = 8 * mebibyte;
    const QString text = environment.value(QStringLiteral("KESTRUNE_MTP_CHUNK_MIB"));
    if (text.isEmpty())
        return fallback;
    qsizetype index = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        index = 1;
    }
    // A sign with no digits after it is not a number.
    if (index == text.size())
        return fallback;
    // Digits only; a value too large for 64 bits does not parse.
    quint64 magnitude = 0;
    for (; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < u'0' || unit > u'9')
            return fallback;
        const quint64 digit = unit - u'0';
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits in 64 bits and a 6 does not.
        if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            return fallback;
        magnitude = magnitude * 10 + digit;
    }
    // These are the bounds of qint64, whose negative side reaches one further. A number beyond
    // them counts as unparsable and gives 8 MiB, not the nearest limit.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (magnitude > limit)
        return fallback;
    // Comes after the range check, so a huge negative number has already taken the default.
    if (negative || magnitude < 2)
        return mebibyte;
    return std::min<quint64>(magnitude, 16) * mebibyte;
}

bool MTPDeviceSession::isOpen() const {
    return channel_.isOpen();
}

// Returns a copy, so an operation works with one consistent set of facts even if refreshStorages()
// replaces the storages meanwhile.
MTPDeviceFacts MTPDeviceSession::facts() const {
    std::lock_guard lock(factsMutex_);
    return facts_;
}

std::optional<MTPDeviceInfo> MTPDeviceSession::deviceInfo() const {
    std::lock_guard lock(factsMutex_);
    return facts_.deviceInfo;
}

MTPDeviceProfile MTPDeviceSession::profile() const {
    std::lock_guard lock(factsMutex_);
    return facts_.profile;
}

// The list is returned by value; a caller holding it does not see a later refresh.
QList<MTPStorage> MTPDeviceSession::storages() const {
    std::lock_guard lock(factsMutex_);
    return facts_.storages;
}

// --- Listing and inline reads ---

QList<MTPObject> MTPDeviceSession::list(quint32 storageID, quint32 parentID, std::stop_token token) {
    return listing::listFolder(channel_, facts(), storageID, parentID, token);
}

quint64 MTPDeviceSession::objectSize(quint32 handle, std::stop_token token) {
    return listing::objectSize(channel_, handle, token);
}

QByteArray MTPDeviceSession::requestInlineObjectData(const MTPObject& object, std::stop_token token) {
    return listing::inlineObjectData(channel_, facts(), object, listing::InlinePurpose::read, token);
}

std::optional<QByteArray> MTPDeviceSession::previewData(const MTPObject& object, std::stop_token token) {
    return listing::previewData(channel_, facts(), object, token);
}

std::optional<QByteArray> MTPDeviceSession::inlineData(const MTPObject& object, quint64 maximumSize,
                                                       std::stop_token token) {
    return listing::inlineData(channel_, facts(), object, maximumSize, token);
}

// --- Downloads ---

DownloadedItem MTPDeviceSession::downloadFile(const DownloadRequest& request,
                                              const ProgressCallback& progress, std::stop_token token) {
    return download::downloadFile(channel_, facts(), request, progress, token);
}

DownloadedItem MTPDeviceSession::downloadTree(const DownloadRequest& request,
                                              const ProgressCallback& progress, std::stop_token token) {
    return download::downloadTree(channel_, facts(), request, progress, token);
}

// --- Uploads ---

UploadResult MTPDeviceSession::upload(const UploadRequest& request, const ProgressCallback& progress,
                                      std::stop_token token, CheckedListings* checked) {
    // One SafeUpload serves a single run, and the facts are copied when the upload starts.
    return SafeUpload(channel_, facts(), progress, request.authorization).run(request, token, checked);
}

void MTPDeviceSession::captureUploadReplacementSnapshot(const QString& localPath, quint32 storageID,
                                                        quint32 parentID, const QString& relativePath,
                                                        UploadReplacementSnapshot& snapshot,
                                                        std::stop_token token) {
    SafeUpload::captureReplacementSnapshot(channel_, facts(), localPath, storageID, parentID, relativePath,
                                           snapshot, token);
}

quint32 MTPDeviceSession::sendObjectInfo(const MTPUploadInfo& info, std::stop_token token) {
    return creation::sendObjectInfo(channel_, info, token);
}

leftovers::Outcome MTPDeviceSession::settleUploadLeftovers(const leftovers::InterruptedUpload& upload,
                                                           std::stop_token token) {
    return leftovers::settle(channel_, facts(), upload, token);
}

// --- Edits ---

void MTPDeviceSession::deleteObject(quint32 objectID, std::stop_token token) {
    // Passes on just the ID, with neither facts nor expected state; the overload below hands over
    // the whole object and what the caller expects of it.
    edits::deleteObject(channel_, objectID, token);
}

void MTPDeviceSession::deleteObject(const MTPObject& object,
                                    const std::optional<UploadReplacementSnapshot::Expected>& expected,
                                    std::stop_token token) {
    edits::deleteObject(channel_, facts(), object, expected, token);
}

void MTPDeviceSession::rename(quint32 objectID, const QString& newName, std::stop_token token) {
    edits::rename(channel_, facts(), objectID, newName, token);
}

void MTPDeviceSession::deleteMacMetadata(const MTPObject& object, std::stop_token token) {
    edits::deleteMacMetadata(channel_, facts(), object, token);
}

} // namespace kestrune
