#include "mtp/usb/usb_abandoned_transactions.h"

#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/log_line.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The version before wrote one JSON object a file.
constexpr int noteVersion = 1;
constexpr int recordVersion = 2;
// A file of two slots written in turn: a write torn by a kill leaves the record before it whole.
constexpr qsizetype slotSize = 1024;
constexpr qsizetype slotCount = 2;
// A slot: this, the payload's checksum (16 hex digits), a space, its length (4 digits) and a newline;
// then the payload, a JSON object, and spaces up to a newline that ends the slot.
constexpr std::string_view slotMagic = "kestrune-usb-note 2 ";
constexpr qsizetype slotHeaderSize = qsizetype(slotMagic.size()) + 16 + 1 + 4 + 1;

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

// FNV-1a: a torn slot is what it has to find, not a forgery.
quint64 checksum(const char* bytes, qsizetype count) {
    quint64 hash = 0xcbf29ce484222325ull;
    for (qsizetype index = 0; index < count; ++index) {
        hash ^= uchar(bytes[index]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

QByteArray deviceJson(const QString& device) {
    // An array of one string, its brackets dropped: the string as JSON escapes it.
    const QByteArray array = QJsonDocument(QJsonArray{device}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Fills a slot with a record: the note, or none for nothing left. False when the device's name is too
// long for a slot, which no USB string descriptor makes.
bool encodeSlot(char* slot, const QByteArray& device, quint64 sequence,
                const std::optional<USBAbandonedTransactions::Note>& note) {
    char* payload = slot + slotHeaderSize;
    const qsizetype room = slotSize - slotHeaderSize - 1;
    const int length =
        note ? std::snprintf(payload, size_t(room),
                             R"({"version":%d,"sequence":%llu,"device":%.*s,"transaction":%u,"sending":%s,)"
                             R"("mayAwaitTail":%s})",
                             recordVersion, static_cast<unsigned long long>(sequence), int(device.size()),
                             device.constData(), unsigned(note->transactionID),
                             note->sending ? "true" : "false", note->mayAwaitTail ? "true" : "false")
             : std::snprintf(payload, size_t(room),
                             R"({"version":%d,"sequence":%llu,"device":%.*s,"transaction":null})",
                             recordVersion, static_cast<unsigned long long>(sequence), int(device.size()),
                             device.constData());
    if (length < 0 || length >= room)
        return false;
    std::memset(payload + length, ' ', size_t(slotSize - slotHeaderSize - length));
    payload[length] = '\n';
    slot[slotSize - 1] = '\n';
    char header[slotHeaderSize + 1];
    std::snprintf(header, sizeof header, "%.*s%016llx %04d\n", int(slotMagic.size()), slotMagic.data(),
                  static_cast<unsigned long long>(checksum(payload, length)), length);
    std::memcpy(slot, header, size_t(slotHeaderSize));
    return true;
}

std::optional<USBAbandonedTransactions::Note> noteOf(const QJsonObject& object) {
    const QJsonValue transaction = object.value(QStringLiteral("transaction"));
    const double id = transaction.toDouble(-1);
    if (!transaction.isDouble() || id < 0 || id > 0xFFFFFFFFu || id != double(quint32(id)) ||
        !isTransaction(quint32(id)) || !object.value(QStringLiteral("sending")).isBool() ||
        !object.value(QStringLiteral("mayAwaitTail")).isBool())
        return std::nullopt;
    return USBAbandonedTransactions::Note{quint32(id), object.value(QStringLiteral("sending")).toBool(),
                                          object.value(QStringLiteral("mayAwaitTail")).toBool()};
}

struct Record {
    quint64 sequence = 0;
    // None: nothing left.
    std::optional<USBAbandonedTransactions::Note> note;
};

// None for a slot that holds no whole record of this device: never written, torn, or another's.
std::optional<Record> decodeSlot(const char* slot, const QString& device) {
    if (std::string_view(slot, slotMagic.size()) != slotMagic)
        return std::nullopt;
    const char* field = slot + slotMagic.size();
    quint64 stated = 0;
    for (int index = 0; index < 16; ++index) {
        const char c = field[index];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        stated = stated << 4 | quint64(digit);
    }
    field += 16;
    if (*field++ != ' ')
        return std::nullopt;
    qsizetype length = 0;
    for (int index = 0; index < 4; ++index, ++field) {
        if (*field < '0' || *field > '9')
            return std::nullopt;
        length = length * 10 + (*field - '0');
    }
    if (*field != '\n' || length > slotSize - slotHeaderSize - 1)
        return std::nullopt;
    const char* payload = slot + slotHeaderSize;
    if (checksum(payload, length) != stated)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(payload, length), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue sequence = object.value(QStringLiteral("sequence"));
    const double number = sequence.toDouble(-1);
    if (object.value(QStringLiteral("version")).toInt() != recordVersion ||
        object.value(QStringLiteral("device")).toString() != device || !sequence.isDouble() || number < 1 ||
        number > 9007199254740992.0 || number != double(quint64(number)))
        return std::nullopt;
    Record record{quint64(number), std::nullopt};
    if (object.value(QStringLiteral("transaction")).isNull())
        return record;
    record.note = noteOf(object);
    if (!record.note)
        return std::nullopt;
    return record;
}

// A note of the version before: one JSON object a file.
std::optional<USBAbandonedTransactions::Note> decodeOlder(const QByteArray& bytes, const QString& device) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("version")).toInt() != noteVersion ||
        object.value(QStringLiteral("device")).toString() != device)
        return std::nullopt;
    return noteOf(object);
}

// What a device's file holds: its newest whole record (with or without a note), or none for no
// record of this device at all.
std::optional<Record> decodeFile(const QByteArray& bytes, const QString& device) {
    if (bytes.size() != slotSize * slotCount) {
        const std::optional<USBAbandonedTransactions::Note> older = decodeOlder(bytes, device);
        return older ? std::optional<Record>(Record{0, older}) : std::nullopt;
    }
    std::optional<Record> newest;
    for (qsizetype slot = 0; slot < slotCount; ++slot) {
        const std::optional<Record> record = decodeSlot(bytes.constData() + slot * slotSize, device);
        if (record && (!newest || record->sequence > newest->sequence))
            newest = record;
    }
    return newest;
}

} // namespace

USBAbandonedTransactions::USBAbandonedTransactions(QString folder)
    : folder_(std::move(folder)) {}

USBAbandonedTransactions::~USBAbandonedTransactions() {
    const std::lock_guard lock(mutex_);
    while (!held_.empty()) {
        const QString device = held_.begin()->first;
        if (onDisk_.contains(device))
            held_.erase(held_.begin());
        else
            removeFileLocked(device);
    }
}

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
    writeLocked(device, note, true);
}

void USBAbandonedTransactions::dropLive(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    if (!onDisk_.contains(device) || onDisk_.value(device).transactionID != transactionID)
        return;
    const qsizetype found = findLocked(device);
    if (found >= 0 && entries_[found].note.transactionID != transactionID)
        writeLocked(device, entries_[found].note, true);
    else if (found < 0)
        clearLocked(device);
}

void USBAbandonedTransactions::release(const QString& device) {
    const std::lock_guard lock(mutex_);
    const auto held = held_.find(device);
    if (held == held_.end())
        return;
    // What the device was left inside stays for the next open, written anew if it changes.
    if (onDisk_.contains(device))
        held_.erase(held);
    else
        removeFileLocked(device);
}

quint64 USBAbandonedTransactions::fileWrites() const {
    const std::lock_guard lock(mutex_);
    return fileWrites_;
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
    for (const auto& [device, file] : held_)
        ours.insert(fileName(device));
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
    std::optional<Record> record;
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
                record = decodeFile(bytes, device);
        } catch (const std::exception& error) {
            KestruneLog::warn(
                LogLine("usb.note").field("result", "unreadable").field("error", describeError(error)));
            return;
        }
    }
    // Nothing left: what a process killed between two data phases leaves, or the file another record
    // holds open for the device now. It stays; the sweep ends it.
    if (record && !record->note)
        return;
    if (!record) {
        KestruneLog::warn(LogLine("usb.note").field("result", "ignored").field("bytes", size));
        // A file of ours that holds no note only stands in the way of the next one.
        removeIn(folder, name);
        return;
    }
    const Note note = *record->note;
    logNote("read", note);
    entries_.append({device, note});
    while (entries_.size() > capacity) {
        removeFileLocked(entries_.first().device);
        entries_.removeFirst();
    }
    onDisk_.insert(device, note);
}

void USBAbandonedTransactions::writeLocked(const QString& device, const Note& note, bool live) {
    if (folder_.isEmpty() || (onDisk_.contains(device) && onDisk_.value(device) == note))
        return;
    if (const auto held = held_.find(device); held != held_.end()) {
        if (writeInPlaceLocked(held->second, note)) {
            onDisk_.insert(device, note);
            if (!live)
                logNote("written", note);
            return;
        }
        held_.erase(held);
    }
    const QByteArray name = fileName(device);
    fs::UniqueFd folderHeld;
    const int folder = openFolderLocked(true, folderHeld);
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
    HeldFile file;
    file.path = fs::encodedPath(notePath(folder_, device));
    file.deviceJson = deviceJson(device);
    file.sequence = 1;
    QByteArray image(slotSize * slotCount, ' ');
    for (qsizetype slot = 1; slot < slotCount; ++slot)
        image[slot * slotSize + slotSize - 1] = '\n';
    if (!encodeSlot(image.data(), file.deviceJson, file.sequence, note)) {
        failed(ENAMETOOLONG);
        return;
    }
    // Made whole beside the note and renamed over it, so that a process killed while it is made
    // leaves the note it had. From then on it is written in place. No sync: see the class.
    const QByteArray temporary =
        name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    file.fd.reset(::openat(folder, temporary.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.fd.isOpen()) {
        failed(errno);
        return;
    }
    struct stat info {};
    int error = fs::writeAllReportingError(file.fd.get(), image.constData(), image.size());
    if (error == 0 && ::fstat(file.fd.get(), &info) != 0)
        error = errno;
    // A rename replaces a link at the note's name, never what it points at.
    if (error == 0 && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder, temporary.constData(), 0);
        failed(error);
        return;
    }
    file.fileSystem = info.st_dev;
    file.inode = info.st_ino;
    held_.insert_or_assign(device, std::move(file));
    onDisk_.insert(device, note);
    ++fileWrites_;
    if (!live)
        logNote("written", note);
}

bool USBAbandonedTransactions::writeInPlaceLocked(HeldFile& file, const std::optional<Note>& note) {
    // The name, the folder or a folder above may have been removed or replaced: a note written into
    // a file nobody finds by its name would be lost to the next start.
    struct stat info {};
    if (::lstat(file.path.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != file.fileSystem || info.st_ino != file.inode)
        return false;
    char slot[slotSize];
    const int next = (file.newest + 1) % int(slotCount);
    if (!encodeSlot(slot, file.deviceJson, file.sequence + 1, note))
        return false;
    ssize_t written;
    do
        written = ::pwrite(file.fd.get(), slot, sizeof slot, off_t(next) * slotSize);
    while (written < 0 && errno == EINTR);
    if (written != ssize_t(sizeof slot)) {
        KestruneLog::warn(
            LogLine("usb.note").field("result", "not-written").field("errno", written < 0 ? errno : 0));
        return false;
    }
    file.sequence += 1;
    file.newest = next;
    ++fileWrites_;
    return true;
}

void USBAbandonedTransactions::clearLocked(const QString& device) {
    const auto held = held_.find(device);
    if (held != held_.end() && writeInPlaceLocked(held->second, std::nullopt)) {
        onDisk_.remove(device);
        return;
    }
    removeFileLocked(device);
}

void USBAbandonedTransactions::removeFileLocked(const QString& device) {
    const auto held = held_.find(device);
    if (folder_.isEmpty() || (held == held_.end() && !onDisk_.contains(device)))
        return;
    // A file that says nothing is left goes quietly.
    const bool noted = onDisk_.contains(device);
    const quint32 transaction = noted ? onDisk_.take(device).transactionID : 0;
    // Held open until its name is gone (see removeIn).
    const std::optional<HeldFile> file =
        held == held_.end() ? std::nullopt : std::optional<HeldFile>(std::move(held->second));
    if (held != held_.end())
        held_.erase(held);
    fs::UniqueFd folderHeld;
    const int folder = openFolderLocked(false, folderHeld);
    if (folder < 0)
        return;
    const QByteArray name = fileName(device);
    int error = 0;
    if (file) {
        // Only the file this record made: another may have taken the name meanwhile.
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
        else if (info.st_dev != file->fileSystem || info.st_ino != file->inode)
            error = ENOENT;
        else if (::unlinkat(folder, name.constData(), 0) != 0)
            error = errno;
    } else {
        error = removeIn(folder, name);
    }
    if (!noted)
        return;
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
