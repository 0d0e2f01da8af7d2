#include "session/mtp_device_session.h"

#include "base/kestrune_log.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace kestrune {

namespace {

constexpr qint64 mebibyte = 1048576;

double steadyUptime() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool isResponse(const std::exception_ptr& error, MTPResponse code) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& failure) {
        return failure.errorCase() == MTPProtocolError::Case::response && failure.code() == rawValue(code);
    } catch (...) {
        return false;
    }
}

} // namespace

MTPDeviceSession::MTPDeviceSession(std::shared_ptr<MTPTransport> transport, Options options)
    : catalogSessionID_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , transport_(std::move(transport))
    , chunkSize_(options.transferChunkSize > 0 ? options.transferChunkSize : transferChunkSize())
    , uptime_(options.uptime ? std::move(options.uptime) : std::function<double()>(steadyUptime))
    , logObserver_(std::move(options.logObserver)) {}

MTPDeviceSession::~MTPDeviceSession() = default;

std::shared_ptr<MTPDeviceSession> MTPDeviceSession::open(std::shared_ptr<MTPTransport> transport,
                                                         const QString& usbName, std::stop_token token,
                                                         Options options) {
    auto session = std::make_shared<MTPDeviceSession>(std::move(transport), std::move(options));
    try {
        session->bootstrap(usbName, token);
    } catch (...) {
        session->close();
        throw;
    }
    return session;
}

void MTPDeviceSession::close() noexcept {
    try {
        TransactionGuard guard(*this);
        if (isOpen()) {
            try {
                const quint32 transactionID = takeTransactionID();
                writeUSB(MTPContainer::command(rawValue(MTPOperation::closeSession), transactionID),
                         commandTimeout);
                acceptResponse(readContainer(), MTPOperation::closeSession, transactionID);
            } catch (...) {
                // The device may already be gone; the session ends either way.
            }
        }
        {
            std::lock_guard lock(stateMutex_);
            isOpen_ = false;
        }
        clearSearchIndexes();
        transport_->close();
    } catch (...) {
        transport_->close();
    }
}

void MTPDeviceSession::abort() noexcept {
    transport_->close();
}

void MTPDeviceSession::bootstrap(const QString& usbName, std::stop_token token) {
    std::optional<MTPDeviceInfo> info;
    bool openedForDeviceInfo = false;
    {
        TransactionGuard guard(*this, token);
        try {
            const QByteArray data = requestDataUnlocked(MTPOperation::getDeviceInfo, {}, 0);
            guard.release();
            info = MTPDeviceInfo::decode(data);
        } catch (...) {
            // Some responders answer GetDeviceInfo only inside a session: open one first.
            if (!isResponse(std::current_exception(), MTPResponse::sessionNotOpen))
                throw;
            openedForDeviceInfo = true;
        }
    }

    openSessionWithReopen(token);
    {
        std::lock_guard lock(stateMutex_);
        isOpen_ = true;
        nextTransactionID_ = 1;
    }
    if (openedForDeviceInfo) {
        TransactionGuard guard(*this, token);
        const QByteArray data = requestDataUnlocked(MTPOperation::getDeviceInfo, {});
        guard.release();
        info = MTPDeviceInfo::decode(data);
    }

    const MTPDeviceProfile detected = MTPDeviceProfile::detect(*info, usbName);
    {
        std::lock_guard lock(stateMutex_);
        deviceInfo_ = info;
        profile_ = detected;
    }
    const bool batchProperties =
        info->supportedOperations.contains(rawValue(MTPOperation::getObjectPropList));
    logInfo(QStringLiteral("mtp.session.opened profile=") + detected.rawValue() +
            QStringLiteral(" batch-properties=") +
            (batchProperties ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(" usb-packet-bytes=") + QString::number(transport_->maximumPacketSize()) +
            QStringLiteral(" transfer-chunk-bytes=") + QString::number(chunkSize_));

    const QList<MTPStorage> found = refreshStorages(token);
    logInfo(QStringLiteral("mtp.storages.ready count=") + QString::number(found.size()));
}

void MTPDeviceSession::openSessionWithReopen(std::stop_token token) {
    const auto openOnce = [&] {
        TransactionGuard guard(*this, token);
        writeUSB(MTPContainer::command(rawValue(MTPOperation::openSession), 0, {1}), commandTimeout);
        acceptResponse(readContainer(), MTPOperation::openSession, 0);
    };
    try {
        openOnce();
        return;
    } catch (...) {
        if (!isResponse(std::current_exception(), MTPResponse::sessionAlreadyOpen))
            throw;
    }
    logWarn(QStringLiteral("mtp.session-already-open action=reopen"));
    {
        TransactionGuard guard(*this, token);
        writeUSB(MTPContainer::command(rawValue(MTPOperation::closeSession), 1), commandTimeout);
        acceptResponse(readContainer(), MTPOperation::closeSession, 1);
    }
    openOnce();
}

QList<MTPStorage> MTPDeviceSession::refreshStorages(std::stop_token token) {
    clearSearchIndexes();
    const QByteArray idData = requestData(MTPOperation::getStorageIDs, {}, token);
    MTPByteReader reader(idData);
    const QList<quint32> identifiers = reader.readUInt32Array();
    QList<MTPStorage> collected;
    collected.reserve(identifiers.size());
    for (const quint32 identifier : identifiers) {
        const QByteArray data = requestData(MTPOperation::getStorageInfo, {identifier}, token);
        collected.append(MTPStorage::decode(identifier, data));
    }
    std::lock_guard lock(stateMutex_);
    storages_ = collected;
    return collected;
}

qint64 MTPDeviceSession::transferChunkSize() {
    // Read once per process; a static local is initialised once, safely from any thread.
    static const qint64 size = configuredTransferChunkSize(QProcessEnvironment::systemEnvironment());
    return size;
}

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
    if (index == text.size())
        return fallback;
    // Digits only; a value too large for 64 bits does not parse.
    quint64 magnitude = 0;
    for (; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < u'0' || unit > u'9')
            return fallback;
        const quint64 digit = unit - u'0';
        if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            return fallback;
        magnitude = magnitude * 10 + digit;
    }
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (magnitude > limit)
        return fallback;
    if (negative || magnitude < 2)
        return mebibyte;
    return std::min<quint64>(magnitude, 16) * mebibyte;
}

bool MTPDeviceSession::isOpen() const {
    std::lock_guard lock(stateMutex_);
    return isOpen_;
}

std::optional<MTPDeviceInfo> MTPDeviceSession::deviceInfo() const {
    std::lock_guard lock(stateMutex_);
    return deviceInfo_;
}

MTPDeviceProfile MTPDeviceSession::profile() const {
    std::lock_guard lock(stateMutex_);
    return profile_;
}

QList<MTPStorage> MTPDeviceSession::storages() const {
    std::lock_guard lock(stateMutex_);
    return storages_;
}

quint32 MTPDeviceSession::nextTransactionID() const {
    std::lock_guard lock(stateMutex_);
    return nextTransactionID_;
}

void MTPDeviceSession::setNextTransactionID(quint32 value) {
    std::lock_guard lock(stateMutex_);
    nextTransactionID_ = value;
}

quint64 MTPDeviceSession::searchCacheGeneration() const {
    std::lock_guard lock(stateMutex_);
    return searchCacheGeneration_;
}

std::optional<QList<MTPObject>> MTPDeviceSession::searchIndex(quint32 storageID) const {
    std::lock_guard lock(stateMutex_);
    const auto found = searchIndexByStorage_.constFind(storageID);
    if (found == searchIndexByStorage_.cend())
        return std::nullopt;
    return *found;
}

std::optional<QList<MTPObject>> MTPDeviceSession::folderSearchIndex(quint32 storageID) const {
    std::lock_guard lock(stateMutex_);
    const auto found = folderSearchIndexByStorage_.constFind(storageID);
    if (found == folderSearchIndexByStorage_.cend())
        return std::nullopt;
    return *found;
}

bool MTPDeviceSession::storeSearchIndex(quint32 storageID, QList<MTPObject> objects, quint64 generation) {
    std::lock_guard lock(stateMutex_);
    if (!isOpen_ || generation != searchCacheGeneration_)
        return false;
    searchIndexByStorage_.insert(storageID, std::move(objects));
    return true;
}

bool MTPDeviceSession::storeFolderSearchIndex(quint32 storageID, QList<MTPObject> folders,
                                              quint64 generation) {
    std::lock_guard lock(stateMutex_);
    if (!isOpen_ || generation != searchCacheGeneration_)
        return false;
    folderSearchIndexByStorage_.insert(storageID, std::move(folders));
    return true;
}

void MTPDeviceSession::clearSearchIndexes() {
    std::lock_guard lock(stateMutex_);
    searchIndexByStorage_.clear();
    folderSearchIndexByStorage_.clear();
    ++searchCacheGeneration_;
}

void MTPDeviceSession::markClosed() {
    {
        std::lock_guard lock(stateMutex_);
        isOpen_ = false;
    }
    transport_->close();
}

double MTPDeviceSession::uptime() const {
    return uptime_();
}

void MTPDeviceSession::logInfo(const QString& message) const {
    KestruneLog::info(message);
    if (logObserver_)
        logObserver_(KestruneLog::Level::info, message);
}

void MTPDeviceSession::logWarn(const QString& message) const {
    KestruneLog::warn(message);
    if (logObserver_)
        logObserver_(KestruneLog::Level::warn, message);
}

void MTPDeviceSession::logError(const std::exception& error, const QString& context) const {
    KestruneLog::error(error, context);
    if (logObserver_)
        logObserver_(KestruneLog::Level::error,
                     context + QStringLiteral(" description=") + describeError(error));
}

} // namespace kestrune
