/*
 * Keeps the managed translation records in memory, answers which record owns a device path, and
 * saves the list to a private JSON file through a writer thread. Before a change, the store
 * rereads the file if someone else altered it, then builds an updated copy of the list and submits
 * it. upsert and remove wait for the write and publish only on success, while stage and
 * stageRemoval publish at once and return a sequence number for whenWritten. Path shapes, owned
 * keys and the owner index are cached, so changing a large record one path at a time stays cheap.
 * The file stamp is shared with the writer thread under a mutex.
 */
#include "translations/core/managed_translation_registry.h"

#include "base/file_system.h"
#include "base/localization.h"
#include "session/name_rules.h"
#include "translations/core/managed_translation_registry_encoder.h"
#include "translations/core/managed_translation_registry_format.h"

#include <QFile>
#include <QMetaObject>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace kestrune {

namespace {

using BaselineState = ManagedTranslationOwnedFile::BaselineState;

// Exactly 16 hexadecimal digits in either case. The ranges are spelled out in ASCII because
// Unicode digit tests would also accept digits of other scripts.
bool isTitleID(const QString& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

// The same paths in the same order; strings shared with the earlier list compare by pointer.
bool samePaths(const QList<ManagedTranslationOwnedFile>& a, const QList<ManagedTranslationOwnedFile>& b) {
    // Qt lists share their storage until one is changed, so two lists on the same block are equal
    // without looking at the entries.
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype index = 0; index < a.size(); ++index) {
        const QString& left = a[index].relativePath;
        const QString& right = b[index].relativePath;
        // Equal pointers settle it at once; the texts are compared only when the pointers differ.
        // Spelling counts here, so a change of case alone makes the paths different and leads to
        // the full check.
        if (left.constData() != right.constData() && left != right)
            return false;
    }
    return true;
}

// Two absent lists are the same, but an absent list and an empty one are not.
bool samePaths(const std::optional<QList<ManagedTranslationOwnedFile>>& a,
               const std::optional<QList<ManagedTranslationOwnedFile>>& b) {
    return a.has_value() == b.has_value() && (!a || samePaths(*a, *b));
}

// The backup path, previous size and previous digest go together: an absent baseline may have none
// of them and a present one needs all three. For example, an absent baseline with only a previous
// size fails. Any other state accepts any mix.
bool baselineFits(const ManagedTranslationOwnedFile& file) {
    const bool anyPrevious = file.backupPath || file.previousBytes || file.previousSha256;
    const bool allPrevious = file.backupPath && file.previousBytes && file.previousSha256;
    if (file.baselineState == BaselineState::absent && anyPrevious)
        return false;
    return file.baselineState != BaselineState::present || allPrevious;
}

// How many leading entries two lists share.
qsizetype sharedPrefix(const QStringList& a, const QStringList& b) {
    // For a, b, c against a, b, d the result is 2, the index of the first entry that differs or is
    // missing from the shorter list.
    const qsizetype size = std::min(a.size(), b.size());
    qsizetype index = 0;
    while (index < size && (a[index].constData() == b[index].constData() || a[index] == b[index]))
        ++index;
    return index;
}

using Shape = ManagedTranslationRegistryStore::PathShape;

Shape shapeFromPath(const QString& path) {
    Shape shape;
    // The key is set before any check, so even an unusable path has one and can be looked up.
    shape.key = pathKeyIgnoringCase(path);
    // The package path rule in one pass over views of the pieces: not empty, no "\", and no piece
    // (a leading "/" makes an empty first one) empty, "." or ".." or holding a NUL.
    if (path.isEmpty() || path.contains(u'\\'))
        return shape;
    // A usable path has at least four pieces: atmosphere, contents, the title and something below
    // it. "atmosphere/contents/0100ABCD12345000/romfs/msg.bin" has five and yields the third as
    // title; without the last two it stops at three and stays unusable.
    qsizetype count = 0;
    bool atmosphere = false;
    bool contents = false;
    QStringView title;
    for (const QStringView piece : QStringView(path).tokenize(u'/')) {
        // A doubled or trailing "/" gives an empty piece too, so both are refused along with a
        // leading one.
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(QChar(u'\0')))
            return shape;
        if (count == 0)
            atmosphere = piece.compare(QLatin1String("atmosphere"), Qt::CaseInsensitive) == 0;
        else if (count == 1)
            contents = piece.compare(QLatin1String("contents"), Qt::CaseInsensitive) == 0;
        else if (count == 2)
            title = piece;
        ++count;
    }
    if (count < 4 || !atmosphere || !contents)
        return shape;
    shape.usable = true;
    // The title is so far only a view into the caller's path; the copy lets the shape outlive it
    // in the cache.
    shape.title = title.toString();
    return shape;
}

// `shapeOf(path)` answers something with usable, title and key. The keys of the files that pass
// are left in `keys`.
template <class ShapeOf>
bool validFiles(const QList<ManagedTranslationOwnedFile>& files, const QStringList& titleIDs,
                const ShapeOf& shapeOf, QSet<QString>& keys) {
    keys.reserve(files.size());
    for (const ManagedTranslationOwnedFile& file : files) {
        const auto& shape = shapeOf(file.relativePath);
        if (!shape.usable)
            return false;
        // The title in the path must be one the record names, ignoring case, so a record cannot
        // own files below a title it does not list.
        const bool ownTitle = std::any_of(titleIDs.begin(), titleIDs.end(), [&](const QString& title) {
            return title.compare(shape.title, Qt::CaseInsensitive) == 0;
        });
        if (!ownTitle)
            return false;
        // An unchanged size after the insert means the key was already there. As keys ignore case,
        // two spellings of one path in the same list count as a duplicate.
        const qsizetype before = keys.size();
        keys.insert(shape.key);
        if (keys.size() == before)
            return false; // seen before
        if (!baselineFits(file))
            return false;
    }
    return true;
}

template <class ShapeOf> bool validRecord(const ManagedTranslationRecord& record, const ShapeOf& shapeOf) {
    if (record.packageID.isEmpty() || record.deviceIdentity.isEmpty() || record.titleIDs.isEmpty() ||
        !std::all_of(record.titleIDs.begin(), record.titleIDs.end(), isTitleID))
        return false;
    // Owned and pending files get separate sets because the same path may stand in both lists;
    // only a repeat within one list is refused.
    QSet<QString> owned;
    if (!validFiles(record.files, record.titleIDs, shapeOf, owned))
        return false;
    QSet<QString> pending;
    if (record.pendingPreviousFiles &&
        !validFiles(*record.pendingPreviousFiles, record.titleIDs, shapeOf, pending))
        return false;
    // Progress may name only paths in the record's own files, compared by key; a path found only
    // among the pending previous files does not count.
    return std::all_of(record.completedPaths.begin(), record.completedPaths.end(),
                       [&](const QString& path) { return owned.contains(shapeOf(path).key); });
}

QSet<QString> ownedKeys(const ManagedTranslationRecord& record) {
    QSet<QString> keys;
    for (const ManagedTranslationOwnedFile& file : record.files)
        keys.insert(pathKeyIgnoringCase(file.relativePath));
    return keys;
}

// Where the file stood when the store last read or wrote it: a change by anyone else shows as
// another inode, size or modification time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // lstat looks at the entry itself, so a symbolic link is stamped as a link and not as its
    // target. Any failure gives the default stamp, so a file that was missing and still is does
    // not count as changed.
    static FileStamp of(const QString& path) {
        FileStamp stamp;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
        return stamp;
    }
    // timespec has no comparison of its own, so seconds and nanoseconds are compared one by one.
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

} // namespace

QString ManagedTranslationRegistryError::englishDescription() const {
    return QStringLiteral(
        QT_TRID_NOOP("The managed translation recovery record is invalid and was left untouched."));
}

namespace ManagedTranslationRegistryRules {

bool isValid(const ManagedTranslationRecord& record) {
    return validRecord(record, shapeFromPath);
}

// Beyond each record being valid, no two records of the same device may own the same path key; the
// same path on two devices is fine. The device is compared first, so the second key set is built
// only for records of one device.
bool areValid(const QList<ManagedTranslationRecord>& records) {
    if (!std::all_of(records.begin(), records.end(), isValid))
        return false;
    for (qsizetype first = 0; first < records.size(); ++first) {
        const QSet<QString> keys = ownedKeys(records.at(first));
        for (qsizetype second = first + 1; second < records.size(); ++second) {
            if (records.at(second).deviceIdentity == records.at(first).deviceIdentity &&
                keys.intersects(ownedKeys(records.at(second))))
                return false;
        }
    }
    return true;
}

} // namespace ManagedTranslationRegistryRules

// The stamp of the file as the store last read or wrote it; written by the writer thread.
struct ManagedTranslationRegistryStore::FileState {
    // Held only while the stamp is copied in or out, never during file access, so neither thread
    // waits here for the disk.
    std::mutex mutex;
    FileStamp stamp;
};

ManagedTranslationRegistryStore::ManagedTranslationRegistryStore(StoreLocation location, QObject* parent,
                                                                 WriteFile writeFile)
    : QObject(parent)
    , fileState_(std::make_shared<FileState>())
    , encoder_(std::make_shared<ManagedTranslationRegistryEncoder>()) {
    PrivateJsonStore::Options options;
    options.logName = QStringLiteral("managedTranslations");
    options.unreadableFile = PrivateJsonStore::UnreadableFile::protect;
    // A caller may supply its own write function; without one the file is replaced atomically and
    // is readable and writable by its owner only.
    WriteFile write = writeFile ? std::move(writeFile) : [](const QString& path, const QByteArray& bytes) {
        fs::writeFileAtomically(path, bytes, 0600);
    };
    // Our own writes are not somebody else's change.
    options.writeFile = [write = std::move(write), state = fileState_](const QString& path,
                                                                       const QByteArray& bytes) {
        // The write comes first: if it throws, the old stamp stays. The stamp is taken after it
        // because the write itself changes the size, time or inode, which would otherwise look
        // like a foreign change.
        write(path, bytes);
        const FileStamp stamp = FileStamp::of(path);
        const std::lock_guard lock(state->mutex);
        state->stamp = stamp;
    };
    // The order matters: the writer keeps a reference to the file object, so that must exist
    // first, and load() needs the file object and the stamp state.
    file_ = std::make_unique<PrivateJsonStore>(std::move(location), std::move(options));
    writer_ = std::make_unique<PrivateJsonWriter>(*file_);
    writer_->setMinimumInterval(writeInterval, true);
    load();
}

ManagedTranslationRegistryStore::~ManagedTranslationRegistryStore() {
    // The writer drains into the file before the file goes.
    writer_.reset();
}

StoreLocation ManagedTranslationRegistryStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("managed-translations.json"),
                                    QStringLiteral("managed-translations.json"));
}

// Uses an encoder of its own, since the store's encoder_ belongs to the writer thread.
QByteArray ManagedTranslationRegistryStore::encode(const QList<ManagedTranslationRecord>& records) {
    return ManagedTranslationRegistryEncoder().encode(records);
}

const QString& ManagedTranslationRegistryStore::filePath() const {
    return file_->filePath();
}

std::exception_ptr ManagedTranslationRegistryStore::persistenceError() const {
    return file_->persistenceError();
}

// Judges a path once and keeps the answer. A shape depends only on the path's text, so an entry
// cannot go out of date. It is returned by value because a later insert may move the entries of
// the hash. The cache has no lock, so calls must not overlap.
ManagedTranslationRegistryStore::PathShape
ManagedTranslationRegistryStore::shapeOf(const QString& path) const {
    auto found = shapes_.constFind(path);
    if (found == shapes_.cend())
        found = shapes_.insert(path, shapeFromPath(path));
    return *found;
}

// Works out shapes without touching the store's cache; remember() adds the result to it later, so
// that checking a record then finds its paths already judged.
ManagedTranslationRegistryStore::PathJudgements
ManagedTranslationRegistryStore::judge(const QStringList& paths) {
    PathJudgements judgements;
    judgements.reserve(paths.size());
    for (const QString& path : paths)
        if (!judgements.contains(path))
            judgements.insert(path, shapeFromPath(path));
    return judgements;
}

void ManagedTranslationRegistryStore::remember(const PathJudgements& judgements) {
    // An empty cache takes over the whole table in one shared assignment. Otherwise entries are
    // merged, and overwriting one changes nothing because a path always gives the same shape.
    if (shapes_.isEmpty()) {
        shapes_ = judgements;
        return;
    }
    for (auto it = judgements.cbegin(); it != judgements.cend(); ++it)
        shapes_.insert(it.key(), it.value());
}

bool ManagedTranslationRegistryStore::isValid(const ManagedTranslationRecord& record) const {
    return validRecord(record, [this](const QString& path) { return shapeOf(path); });
}

// Looks up by device and path key, so any spelling of the path finds its owner. The caller gets a
// copy of the record, which later changes to the store do not alter.
std::optional<ManagedTranslationRecord>
ManagedTranslationRegistryStore::owner(const QString& path, const QString& deviceIdentity) const {
    const auto found = owners_.constFind({deviceIdentity, shapeOf(path).key});
    if (found == owners_.cend())
        return std::nullopt;
    return records_.at(*found);
}

std::optional<ManagedTranslationRecord>
ManagedTranslationRegistryStore::record(const QString& packageID, const QString& deviceIdentity) const {
    for (const ManagedTranslationRecord& record : records_) {
        if (record.packageID == packageID && record.deviceIdentity == deviceIdentity)
            return record;
    }
    return std::nullopt;
}

void ManagedTranslationRegistryStore::load() {
    // Kept so that, after loading, an empty registry can be told from a new read failure: both
    // leave `read` false, but only a failure changes the error.
    const std::exception_ptr before = file_->persistenceError();
    // Taken before the read: if the file changes meanwhile, the older stamp no longer fits and the
    // next check loads it again.
    const FileStamp stamp = FileStamp::of(file_->filePath());
    bool read = false;
    file_->load([&](const QByteArray& bytes) {
        QList<ManagedTranslationRecord> records = ManagedTranslationRegistryFormat::decode(bytes);
        // Throwing here skips publish, so an invalid file leaves the records in memory as they
        // were.
        if (!ManagedTranslationRegistryRules::areValid(records))
            throw ManagedTranslationRegistryError{};
        read = true;
        publish(std::move(records));
    });
    {
        const std::lock_guard lock(fileState_->mutex);
        // Stored even when nothing could be read, so the same bad file is not read again until it
        // changes.
        fileState_->stamp = stamp;
    }
    // No file and no new failure: the registry is empty.
    if (!read && file_->persistenceError() == before)
        publish({});
}

void ManagedTranslationRegistryStore::reloadIfChangedElsewhere() {
    if (!writer_->outcome(writer_->lastSubmitted()))
        return; // our own write is on its way; the file is ours until it lands
    FileStamp known;
    {
        const std::lock_guard lock(fileState_->mutex);
        known = fileState_->stamp;
    }
    if (!(FileStamp::of(file_->filePath()) == known))
        load();
}

void ManagedTranslationRegistryStore::rebuildOwners() {
    owners_.clear();
    for (qsizetype index = 0; index < records_.size(); ++index) {
        const ManagedTranslationRecord& record = records_.at(index);
        // Only current files are indexed, not pending previous ones. The index stores positions in
        // records_, so it must be rebuilt when records move or their paths change.
        for (const ManagedTranslationOwnedFile& file : record.files)
            owners_.insert({record.deviceIdentity, shapeOf(file.relativePath).key}, index);
    }
}

void ManagedTranslationRegistryStore::publish(QList<ManagedTranslationRecord> records) {
    // An equal list needs no signal. If a staged change put that list in place, its queued signal
    // is still to come and is left alone.
    if (records == records_)
        return;
    records_ = std::move(records);
    rebuildOwners();
    ownersStale_ = false;
    // This signal also covers staged changes still waiting to be announced, so the queued call
    // finds the flag cleared and stays silent.
    changePending_ = false;
    emit recordsChanged();
}

void ManagedTranslationRegistryStore::publishSoon(QList<ManagedTranslationRecord> records) {
    // The new records are visible to readers at once; only the signal waits for the event loop.
    // Three stages in a row therefore give one signal, sent when the last list is already in
    // place.
    records_ = std::move(records);
    if (ownersStale_)
        rebuildOwners();
    ownersStale_ = false;
    // A burst of staged changes is one change for the views.
    if (changePending_)
        return;
    changePending_ = true;
    // The store is the context object, so Qt drops the queued call if the store is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!changePending_)
                return;
            changePending_ = false;
            emit recordsChanged();
        },
        Qt::QueuedConnection);
}

bool ManagedTranslationRegistryStore::isValidChangeOf(const ManagedTranslationRecord& record,
                                                      const ManagedTranslationRecord& stored) const {
    // An operation changes a record a path at a time: its paths and titles stay as they were
    // checked when it was stored, so only baselines and progress are judged again.
    if (record.packageID.isEmpty() || record.deviceIdentity.isEmpty() || record.titleIDs != stored.titleIDs ||
        !samePaths(record.files, stored.files) ||
        !samePaths(record.pendingPreviousFiles, stored.pendingPreviousFiles))
        return isValid(record);
    // A list still shared with the stored one has not been changed, and its baselines were judged
    // when it was stored.
    if (!record.files.isSharedWith(stored.files) &&
        !std::all_of(record.files.cbegin(), record.files.cend(), baselineFits))
        return false;
    // samePaths above has shown that both records hold a pending list or neither does, so the
    // stored one can be dereferenced here.
    if (record.pendingPreviousFiles &&
        !record.pendingPreviousFiles->isSharedWith(*stored.pendingPreviousFiles) &&
        !std::all_of(record.pendingPreviousFiles->cbegin(), record.pendingPreviousFiles->cend(),
                     baselineFits))
        return false;
    // Taken from the stored record, whose paths were just found equal, so completing one path
    // after another can reuse the same cached set.
    const QSet<QString>& owned = ownedKeysOf(stored);
    // Only entries after the shared start are judged. With a, b stored and a, b, c given, the loop
    // starts at index 2 and checks c alone; a list that was merely shortened needs no check.
    for (qsizetype index = sharedPrefix(record.completedPaths, stored.completedPaths);
         index < record.completedPaths.size(); ++index)
        if (!owned.contains(shapeOf(record.completedPaths[index]).key))
            return false;
    return true;
}

const QSet<QString>&
ManagedTranslationRegistryStore::ownedKeysOf(const ManagedTranslationRecord& record) const {
    // Each entry keeps the file list its keys came from. That copy holds the shared block alive,
    // so a match by isSharedWith cannot come from a new list at a reused address. The returned
    // reference holds only until the cache next changes.
    auto found = ownedKeys_.find(record.id);
    // A baseline changed in a copy of the list leaves its paths, and so its keys, as they were.
    if (found != ownedKeys_.end() && !found->first.isSharedWith(record.files) &&
        samePaths(found->first, record.files))
        found->first = record.files;
    if (found == ownedKeys_.end() || !found->first.isSharedWith(record.files)) {
        // Reached for a record not seen before or one whose paths differ; the new entry replaces
        // the old one under the same ID.
        QSet<QString> keys;
        keys.reserve(record.files.size());
        for (const ManagedTranslationOwnedFile& file : record.files)
            keys.insert(shapeOf(file.relativePath).key);
        found = ownedKeys_.insert(record.id, {record.files, std::move(keys)});
    }
    return found->second;
}

std::optional<QList<ManagedTranslationRecord>>
ManagedTranslationRegistryStore::withRecord(const ManagedTranslationRecord& record) {
    // Comes first so that the change is applied to what the file holds now and does not write over
    // somebody else's records.
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return std::nullopt;
    const auto same =
        std::find_if(records_.cbegin(), records_.cend(),
                     [&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    // True only when the stored record has the same device and the same paths in the same order. A
    // new record is never in the same places, so it goes through the ownership check and a rebuild
    // of the index.
    const bool samePlaces = same != records_.cend() && same->deviceIdentity == record.deviceIdentity &&
                            samePaths(same->files, record.files);
    if (!(same != records_.cend() ? isValidChangeOf(record, *same) : isValid(record)))
        return std::nullopt;
    // The same paths of the same device are owned by this record already.
    if (!samePlaces) {
        for (const ManagedTranslationOwnedFile& file : record.files) {
            const auto found = owners_.constFind({record.deviceIdentity, shapeOf(file.relativePath).key});
            // A path this record already owns is no obstacle; one owned by another record on the
            // same device refuses the whole change.
            if (found != owners_.cend() && records_.at(*found).id != record.id)
                return std::nullopt;
        }
    }
    // The copy separates from records_ on its first change, so what readers see stays as it is
    // until the caller publishes.
    QList<ManagedTranslationRecord> updated = records_;
    if (same != records_.cend())
        updated[same - records_.cbegin()] = record;
    else
        updated.append(record);
    // Combined with the old value and not assigned, so a rebuild that is still due is not
    // forgotten.
    ownersStale_ = ownersStale_ || !samePlaces;
    return updated;
}

quint64 ManagedTranslationRegistryStore::submit(const QList<ManagedTranslationRecord>& records) {
    // The list is shared, not copied; the writer encodes it on its own thread, where the encoder
    // lives.
    return writer_->submit([records, encoder = encoder_] { return encoder->encode(records); });
}

bool ManagedTranslationRegistryStore::upsert(const ManagedTranslationRecord& record) {
    std::optional<QList<ManagedTranslationRecord>> updated = withRecord(record);
    if (!updated)
        return false;
    const quint64 sequence = submit(*updated);
    // Waits for the write, including staged ones queued before it. A missing outcome counts as
    // failure, and then the records in memory stay unchanged.
    writer_->flush();
    if (!writer_->outcome(sequence).value_or(false))
        return false;
    publish(std::move(*updated));
    return true;
}

bool ManagedTranslationRegistryStore::remove(const ManagedTranslationRecord& record) {
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return false;
    QList<ManagedTranslationRecord> updated = records_;
    // Matches by ID alone, so the rest of the passed record may be out of date. No validity check
    // is needed, since taking a record out cannot create a shared path. An unknown ID leaves the
    // list as it was, but it is still written.
    updated.removeIf([&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    const quint64 sequence = submit(updated);
    writer_->flush();
    if (!writer_->outcome(sequence).value_or(false))
        return false;
    publish(std::move(updated));
    return true;
}

// Returns 0 when the change is refused. Otherwise memory runs ahead of the disk: the record is
// visible before its write has finished, and that write can still fail, so a caller that needs it
// on disk must wait for the returned sequence.
quint64 ManagedTranslationRegistryStore::stage(const ManagedTranslationRecord& record) {
    std::optional<QList<ManagedTranslationRecord>> updated = withRecord(record);
    if (!updated)
        return 0;
    const quint64 sequence = submit(*updated);
    publishSoon(std::move(*updated));
    return sequence;
}

quint64 ManagedTranslationRegistryStore::stageRemoval(const ManagedTranslationRecord& record) {
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return 0;
    QList<ManagedTranslationRecord> updated = records_;
    updated.removeIf([&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    const quint64 sequence = submit(updated);
    // Records after the removed one move down a place: without the second of three, the third goes
    // from index 2 to 1. The old index would point at the wrong record or past the end, so
    // publishSoon has to rebuild it.
    ownersStale_ = true;
    publishSoon(std::move(updated));
    return sequence;
}

void ManagedTranslationRegistryStore::whenWritten(quint64 sequence, std::function<void(bool)> done) {
    writer_->whenWritten(sequence, std::move(done));
}

void ManagedTranslationRegistryStore::flush() {
    writer_->flush();
}

} // namespace kestrune
