#include "mtp/usb/usb_abandoned_transactions.h"

#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/log_line.h"
#include "base/own_file.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <map>

namespace kestrune {

namespace {

constexpr int noteVersion = 1;

QByteArray encode(const QString& device, const USBAbandonedTransactions::Note& note) {
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), noteVersion},
                                     {QStringLiteral("device"), device},
                                     {QStringLiteral("transaction"), qint64(note.transactionID)},
                                     {QStringLiteral("sending"), note.sending},
                                     {QStringLiteral("mayAwaitTail"), note.mayAwaitTail}})
        .toJson(QJsonDocument::Compact);
}

// None for anything but a note of this device written by this version.
std::optional<USBAbandonedTransactions::Note> decode(const QByteArray& bytes, const QString& device) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue transaction = object.value(QStringLiteral("transaction"));
    const double id = transaction.toDouble(-1);
    if (object.value(QStringLiteral("version")).toInt() != noteVersion ||
        object.value(QStringLiteral("device")).toString() != device || !transaction.isDouble() || id < 0 ||
        id > 0xFFFFFFFFu || id != double(quint32(id)) || !object.value(QStringLiteral("sending")).isBool() ||
        !object.value(QStringLiteral("mayAwaitTail")).isBool())
        return std::nullopt;
    return USBAbandonedTransactions::Note{quint32(id), object.value(QStringLiteral("sending")).toBool(),
                                          object.value(QStringLiteral("mayAwaitTail")).toBool()};
}

} // namespace

USBAbandonedTransactions::USBAbandonedTransactions(QString folder)
    : folder_(std::move(folder)) {}

USBAbandonedTransactions& USBAbandonedTransactions::process() {
    return *keptIn(QString());
}

std::shared_ptr<USBAbandonedTransactions> USBAbandonedTransactions::keptIn(const QString& folder) {
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<USBAbandonedTransactions>> records;
    const std::lock_guard lock(mutex);
    std::shared_ptr<USBAbandonedTransactions>& record = records[folder];
    if (!record)
        record = std::make_shared<USBAbandonedTransactions>(folder);
    return record;
}

QString USBAbandonedTransactions::identity(const USBDeviceInfo& device, quint8 interfaceNumber,
                                           const QString& serial) {
    return device.sysfsName() + QLatin1Char(':') + QString::number(interfaceNumber) + QLatin1Char('/') +
           serial;
}

QString USBAbandonedTransactions::notePath(const QString& folder, const QString& device) {
    // The identity holds a serial number the device chose: a digest of it is always a plain name.
    const QByteArray digest = QCryptographicHash::hash(device.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/usb-") + QString::fromLatin1(digest.left(32)) + QStringLiteral(".json");
}

qsizetype USBAbandonedTransactions::findLocked(const QString& device) const {
    for (qsizetype index = 0; index < entries_.size(); ++index)
        if (entries_[index].device == device)
            return index;
    return -1;
}

void USBAbandonedTransactions::remember(const QString& device, Note note, bool memoryOnly) {
    const std::lock_guard lock(mutex_);
    looked_.insert(device);
    entries_.removeIf([&device](const Entry& entry) { return entry.device == device; });
    entries_.append({device, note});
    while (entries_.size() > capacity) {
        removeFileLocked(entries_.first().device);
        entries_.removeFirst();
    }
    if (!memoryOnly)
        writeLocked(device, note);
}

void USBAbandonedTransactions::keepInFile(const QString& device) {
    const std::lock_guard lock(mutex_);
    const qsizetype found = findLocked(device);
    if (found >= 0)
        writeLocked(device, entries_[found].note);
}

std::optional<USBAbandonedTransactions::Note> USBAbandonedTransactions::note(const QString& device) {
    const std::lock_guard lock(mutex_);
    loadLocked(device);
    const qsizetype found = findLocked(device);
    if (found < 0)
        return std::nullopt;
    return entries_[found].note;
}

std::optional<quint32> USBAbandonedTransactions::pending(const QString& device) {
    const std::optional<Note> found = note(device);
    return found ? std::optional<quint32>(found->transactionID) : std::nullopt;
}

bool USBAbandonedTransactions::pendingWhileSending(const QString& device) {
    const std::optional<Note> found = note(device);
    return found && found->sending;
}

void USBAbandonedTransactions::settle(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf([&](const Entry& entry) {
        return entry.device == device && entry.note.transactionID == transactionID;
    });
    if (onDisk_.contains(device) && onDisk_.value(device).transactionID == transactionID)
        removeFileLocked(device);
}

void USBAbandonedTransactions::keepLive(const QString& device, Note note) {
    const std::lock_guard lock(mutex_);
    if (folder_.isEmpty())
        return;
    // Whatever the file held of an earlier attachment was read already, or the open would not have
    // gone on to a data phase.
    looked_.insert(device);
    writeLocked(device, note);
}

void USBAbandonedTransactions::dropLive(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    if (!onDisk_.contains(device) || onDisk_.value(device).transactionID != transactionID)
        return;
    const qsizetype found = findLocked(device);
    if (found >= 0 && entries_[found].note.transactionID != transactionID)
        writeLocked(device, entries_[found].note);
    else if (found < 0)
        removeFileLocked(device);
}

void USBAbandonedTransactions::rememberReset(const QString& device) {
    const std::lock_guard lock(mutex_);
    resets_.removeAll(device);
    resets_.append(device);
    while (resets_.size() > capacity)
        resets_.removeFirst();
}

bool USBAbandonedTransactions::takeReset(const QString& device) {
    const std::lock_guard lock(mutex_);
    return resets_.removeAll(device) > 0;
}

void USBAbandonedTransactions::loadLocked(const QString& device) {
    if (folder_.isEmpty() || looked_.contains(device))
        return;
    looked_.insert(device);
    // What this process remembered is newer than any file.
    if (findLocked(device) >= 0)
        return;
    const QString path = notePath(folder_, device);
    std::optional<Note> note;
    qint64 size = -1;
    try {
        const std::optional<QByteArray> bytes = fs::readOwnFile(path, largestNoteFile);
        if (!bytes)
            return;
        size = bytes->size();
        note = decode(*bytes, device);
    } catch (const RefusedFileError& refused) {
        if (refused.reason() == RefusedFileError::Reason::notRegularFile) {
            KestruneLog::warn(LogLine("usb.note").field("result", "not-a-file"));
            return;
        }
        size = refused.size();
    } catch (const std::exception& error) {
        KestruneLog::warn(
            LogLine("usb.note").field("result", "unreadable").field("error", describeError(error)));
        return;
    }
    if (!note) {
        KestruneLog::warn(LogLine("usb.note").field("result", "ignored").field("bytes", size));
        // A file of ours that holds no note only stands in the way of the next one.
        fs::removeFile(path);
        return;
    }
    KestruneLog::info(LogLine("usb.note")
                          .field("result", "read")
                          .field("transaction", note->transactionID)
                          .field("sending", note->sending)
                          .field("tail", note->mayAwaitTail));
    entries_.append({device, *note});
    while (entries_.size() > capacity) {
        removeFileLocked(entries_.first().device);
        entries_.removeFirst();
    }
    onDisk_.insert(device, *note);
}

void USBAbandonedTransactions::writeLocked(const QString& device, const Note& note) {
    if (folder_.isEmpty() || (onDisk_.contains(device) && onDisk_.value(device) == note))
        return;
    const QString path = notePath(folder_, device);
    const auto failed = [&](const QString& reason) {
        KestruneLog::warn(LogLine("usb.note").field("result", "not-written").field("error", reason));
        // An older note left standing would name a transaction that is over.
        fs::removeFile(path);
        onDisk_.remove(device);
        folderMade_ = false;
    };
    try {
        if (!folderMade_) {
            fs::ensurePrivateDirectory(folder_, 0700);
            folderMade_ = true;
        }
        // QSaveFile writes through a link to its target: a link at the note's name is replaced,
        // whatever it points at left alone.
        if (QFileInfo(path).isSymLink())
            fs::removeFile(path);
        QSaveFile file(path);
        const QByteArray bytes = encode(device, note);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(bytes) != bytes.size() || !file.commit()) {
            failed(file.errorString());
            return;
        }
        onDisk_.insert(device, note);
        KestruneLog::info(LogLine("usb.note")
                              .field("result", "written")
                              .field("transaction", note.transactionID)
                              .field("sending", note.sending)
                              .field("tail", note.mayAwaitTail));
    } catch (const std::exception& error) {
        failed(describeError(error));
    }
}

void USBAbandonedTransactions::removeFileLocked(const QString& device) {
    if (folder_.isEmpty() || !onDisk_.contains(device))
        return;
    const quint32 transaction = onDisk_.take(device).transactionID;
    const int error = fs::removeFile(notePath(folder_, device));
    if (error != 0 && error != ENOENT)
        KestruneLog::warn(LogLine("usb.note").field("result", "not-removed").field("errno", error));
    else
        KestruneLog::info(LogLine("usb.note").field("result", "removed").field("transaction", transaction));
}

} // namespace kestrune
