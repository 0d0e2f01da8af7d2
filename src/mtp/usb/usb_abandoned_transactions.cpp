#include "mtp/usb/usb_abandoned_transactions.h"

#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/log_line.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr int noteVersion = 1;

// No command of a session goes under either: the first is the one outside a session, the last
// is reserved.
bool isTransaction(quint32 id) {
    return id != 0 && id != 0xFFFFFFFFu;
}

QByteArray fileName(const QString& device) {
    // The identity holds a serial number the device chose: a digest of it is always a plain name.
    const QByteArray digest = QCryptographicHash::hash(device.toUtf8(), QCryptographicHash::Sha256).toHex();
    return "usb-" + digest.left(32) + ".json";
}

bool isNoteName(const QByteArray& name) {
    return name.startsWith("usb-") && name.endsWith(".json") && name.size() == 4 + 32 + 5;
}

// The temporary of a note's write: the note's name and a random suffix.
bool isTemporaryName(const QByteArray& name) {
    return name.startsWith("usb-") && name.contains(".json.");
}

void logNote(const char* result, const USBAbandonedTransactions::Note& note) {
    KestruneLog::info(LogLine("usb.note")
                          .field("result", result)
                          .field("transaction", note.transactionID)
                          .field("sending", note.sending)
                          .field("tail", note.mayAwaitTail));
}

// Removes a file of the folder, held open meanwhile: a FUSE server would otherwise keep a
// name dropped right after a close as a hidden file for good. The errno of a failure, 0 on success.
int removeIn(int folder, const QByteArray& name) {
    const fs::UniqueFd held(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return ::unlinkat(folder, name.constData(), 0) == 0 ? 0 : errno;
}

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
        id > 0xFFFFFFFFu || id != double(quint32(id)) || !isTransaction(quint32(id)) ||
        !object.value(QStringLiteral("sending")).isBool() ||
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
    // A system's name of a place on the bus always holds a '-'; the vendor and product never do.
    if (!serial.isEmpty())
        return QStringLiteral("%1:%2:%3/%4")
            .arg(device.vendorID, 4, 16, QLatin1Char('0'))
            .arg(device.productID, 4, 16, QLatin1Char('0'))
            .arg(interfaceNumber)
            .arg(serial);
    return device.sysfsName() + QLatin1Char(':') + QString::number(interfaceNumber) + QLatin1Char('/');
}

QString USBAbandonedTransactions::notePath(const QString& folder, const QString& device) {
    return folder + QLatin1Char('/') + QString::fromLatin1(fileName(device));
}

qsizetype USBAbandonedTransactions::findLocked(const QString& device) const {
    for (qsizetype index = 0; index < entries_.size(); ++index)
        if (entries_[index].device == device)
            return index;
    return -1;
}

void USBAbandonedTransactions::remember(const QString& device, Note note, bool memoryOnly) {
    if (!isTransaction(note.transactionID))
        return;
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
    if (folder_.isEmpty() || !isTransaction(note.transactionID))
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

int USBAbandonedTransactions::openFolderLocked(bool create, fs::UniqueFd& held) {
    const auto refuse = [this](const char* reason, int error) {
        if (!std::exchange(refusalLogged_, true))
            KestruneLog::warn(LogLine("usb.note")
                                  .field("result", "folder-refused")
                                  .field("reason", reason)
                                  .field("errno", error));
        return -1;
    };
    try {
        // Made as the application makes its private folders: a link or another's folder is refused.
        if (create)
            fs::ensurePrivateDirectory(folder_, 0700);
    } catch (const FileSystemError& error) {
        return refuse("not-made", error.code());
    }
    held.reset(::open(fs::encodedPath(folder_).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.isOpen())
        return errno == ENOENT
                   ? -1
                   : refuse(errno == ELOOP || errno == ENOTDIR ? "not-a-folder" : "unopened", errno);
    struct stat info {};
    if (::fstat(held.get(), &info) != 0)
        return refuse("unopened", errno);
    if (info.st_uid != ::geteuid())
        return refuse("not-ours", EPERM);
    if ((info.st_mode & 07777) != 0700 && ::fchmod(held.get(), 0700) != 0)
        return refuse("not-private", errno);
    struct statvfs system {};
    if (::fstatvfs(held.get(), &system) == 0 && (system.f_flag & ST_RDONLY))
        return refuse("read-only", EROFS);
    return held.get();
}

void USBAbandonedTransactions::sweepLocked(int folder) {
    const int listed = ::dup(folder);
    DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    // The names this record wrote or read stay.
    QSet<QByteArray> ours;
    for (auto entry = onDisk_.keyBegin(); entry != onDisk_.keyEnd(); ++entry)
        ours.insert(fileName(*entry));
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<std::time_t, QByteArray>> notes;
    std::vector<QByteArray> removed;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        const bool note = isNoteName(name);
        if ((!note && !isTemporaryName(name)) || ours.contains(name))
            continue;
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const std::time_t age = now - info.st_mtim.tv_sec;
        if (note && age <= std::chrono::seconds(noteLifetime).count())
            notes.emplace_back(info.st_mtim.tv_sec, name);
        else if (note || age > abandonedWriteAge.count())
            removed.push_back(name);
    }
    ::closedir(directory);
    // The newest stay, as many as the record holds.
    const auto keep = std::max<qsizetype>(0, capacity - ours.size());
    if (qsizetype(notes.size()) > keep) {
        std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto note = notes.begin() + keep; note != notes.end(); ++note)
            removed.push_back(note->second);
    }
    for (const QByteArray& name : removed) {
        const int error = removeIn(folder, name);
        KestruneLog::info(LogLine("usb.note")
                              .field("result", isNoteName(name) ? "aged-out" : "temporary-removed")
                              .field("errno", error));
    }
}

void USBAbandonedTransactions::loadLocked(const QString& device) {
    if (folder_.isEmpty() || looked_.contains(device))
        return;
    looked_.insert(device);
    fs::UniqueFd held;
    const int folder = openFolderLocked(false, held);
    if (folder < 0)
        return;
    sweepLocked(folder);
    // What this process remembered is newer than any file.
    if (findLocked(device) >= 0)
        return;
    const QByteArray name = fileName(device);
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            KestruneLog::warn(LogLine("usb.note").field("result", "unreadable").field("errno", errno));
        return;
    }
    // Never opened: a link's target may be anything, a pipe would hold the open up.
    if (!S_ISREG(info.st_mode)) {
        KestruneLog::warn(LogLine("usb.note").field("result", "not-a-file"));
        return;
    }
    std::optional<Note> note;
    qint64 size = info.st_size;
    if (size <= largestNoteFile) {
        const fs::UniqueFd file(
            ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            KestruneLog::warn(LogLine("usb.note").field("result", "unreadable").field("errno", errno));
            return;
        }
        // A file that cannot be removed would be acted on at every start.
        int flags = 0;
        if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
            KestruneLog::warn(LogLine("usb.note").field("result", "not-removable"));
            return;
        }
        try {
            const QByteArray bytes = fs::readUpTo(file.get(), largestNoteFile + 1, notePath(folder_, device));
            size = bytes.size();
            if (size <= largestNoteFile)
                note = decode(bytes, device);
        } catch (const std::exception& error) {
            KestruneLog::warn(
                LogLine("usb.note").field("result", "unreadable").field("error", describeError(error)));
            return;
        }
    }
    if (!note) {
        KestruneLog::warn(LogLine("usb.note").field("result", "ignored").field("bytes", size));
        // A file of ours that holds no note only stands in the way of the next one.
        removeIn(folder, name);
        return;
    }
    logNote("read", *note);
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
    const QByteArray name = fileName(device);
    fs::UniqueFd held;
    const int folder = openFolderLocked(true, held);
    const auto failed = [&](int error) {
        KestruneLog::warn(LogLine("usb.note").field("result", "not-written").field("errno", error));
        // An older note left standing would name a transaction that is over.
        if (folder >= 0)
            removeIn(folder, name);
        onDisk_.remove(device);
    };
    if (folder < 0) {
        onDisk_.remove(device);
        return;
    }
    // Written beside the note and renamed over it, so that a process killed in the write leaves the
    // note it had, or the new one, never a part of it. No sync: see the class.
    const QByteArray temporary =
        name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    fs::UniqueFd file(::openat(folder, temporary.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.isOpen()) {
        failed(errno);
        return;
    }
    const QByteArray bytes = encode(device, note);
    int error = fs::writeAllReportingError(file.get(), bytes.constData(), bytes.size());
    if (error == 0)
        error = file.close();
    // A rename replaces a link at the note's name, never what it points at.
    if (error == 0 && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder, temporary.constData(), 0);
        failed(error);
        return;
    }
    onDisk_.insert(device, note);
    logNote("written", note);
}

void USBAbandonedTransactions::removeFileLocked(const QString& device) {
    if (folder_.isEmpty() || !onDisk_.contains(device))
        return;
    const quint32 transaction = onDisk_.take(device).transactionID;
    fs::UniqueFd held;
    const int folder = openFolderLocked(false, held);
    if (folder < 0)
        return;
    const QByteArray name = fileName(device);
    const int error = removeIn(folder, name);
    if (error == 0 || error == ENOENT) {
        KestruneLog::info(LogLine("usb.note").field("result", "removed").field("transaction", transaction));
        return;
    }
    // Emptied, it is no note for the next start, which removes it if it can.
    const fs::UniqueFd emptied(::openat(folder, name.constData(),
                                        O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    KestruneLog::warn(LogLine("usb.note")
                          .field("result", emptied.isOpen() ? "emptied" : "not-removed")
                          .field("errno", error));
}

} // namespace kestrune
