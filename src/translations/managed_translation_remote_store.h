#pragma once

#include "session/kept_listings.h"
#include "translations/core/managed_translation_plan.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

class MTPDeviceSession;
struct MTPObject;

// What settling the leftovers of interrupted writes did, by device path.
struct SettledLeftovers {
    QStringList removed;
    QStringList restored;
    bool isEmpty() const { return removed.isEmpty() && restored.isEmpty(); }
};

// Console files by their path relative to one storage's root. Every change is conditional: the
// caller takes a snapshot first and hands it back as what must still stand at the path (none:
// nothing may stand there), and a device that shows anything else is refused with
// changedDestination. Blocking; the executor runs each call on a device worker.
class ManagedTranslationRemoteStore {
public:
    virtual ~ManagedTranslationRemoteStore() = default;

    virtual std::optional<ManagedTranslationRemoteSnapshot> snapshot(const QString& path,
                                                                     const std::stop_token& token) = 0;
    // `destination` must not exist yet.
    virtual void download(const QString& path, const QString& destination, const std::stop_token& token) = 0;
    // Creates missing parent folders, then writes through the session's safe upload.
    virtual void upload(const QString& path, const QString& source,
                        const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                        const std::stop_token& token) = 0;
    virtual void remove(const QString& path, const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                        const std::stop_token& token) = 0;

    // snapshot() of each path, in order; a store may look at each folder once for all of them.
    virtual QList<std::optional<ManagedTranslationRemoteSnapshot>> snapshots(const QStringList& paths,
                                                                             const std::stop_token& token) {
        QList<std::optional<ManagedTranslationRemoteSnapshot>> found;
        found.reserve(paths.size());
        for (const QString& path : paths)
            found.append(snapshot(path, token));
        return found;
    }
    // What stands at the path right after this store wrote it; a store that saw the write land
    // may answer without asking the device again.
    virtual std::optional<ManagedTranslationRemoteSnapshot> writtenItem(const QString& path,
                                                                        const std::stop_token& token) {
        return snapshot(path, token);
    }
    // Downloads the item a snapshot just described; `destination` must not exist yet.
    virtual void downloadItem(const ManagedTranslationRemoteSnapshot& item, const QString& destination,
                              const std::stop_token& token) {
        download(item.path, destination, token);
    }
    // Puts in order what interrupted writes left in the folders of these paths (a translation's
    // owned paths): the hidden temporaries of unfinished uploads go, and the copy a replacement kept
    // of a path's earlier file (under its backup name) gets the name back when nothing else took
    // it, and goes when the replacement did. Only while no other upload can run (the operation
    // holds the device). Device errors are thrown.
    virtual SettledLeftovers settleLeftovers(const QStringList& paths, const std::stop_token& token) {
        Q_UNUSED(paths);
        Q_UNUSED(token);
        return {};
    }
};

// Whether a device item (or none) still is what a snapshot described: handle, exact size, kind,
// name ignoring case, and the dates the snapshot holds. None expects nothing there.
bool managedTranslationExpectationMatches(const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                          const std::optional<MTPObject>& object);

// The store over one open session and one storage.
//
// Names match ignoring case and Unicode composition, as the console stores them (it trims spaces
// at both ends); a piece that two items of one folder match is ambiguous and refused.
//
// Within one store (one preparation or one operation) what was seen is kept, so that a package of
// many files costs the same per file whatever its size:
// - the folders on the way to a path are found once: a folder found or made by this store keeps
//   its handle for the store's life (a folder the console removes meanwhile fails the next command
//   on it);
// - a name is looked up in the session's kept listing of its folder through the listing's name
//   index, and every item of that name is read afresh; the folder's handles are asked for only
//   when the kept listing is no longer the one this store or its uploads last re-checked (see
//   CheckedListings), so an install costs one folder listing per file: its upload's commit, which
//   re-checks the folder afresh before the file takes its name. What the console changed on its own
//   since the last re-check shows there, and the upload refuses it;
// - the whole folder is read only for a preview and for putting leftovers in order;
// - after a write, the item as the session's own commit listed it, and a read-back by its handle.
class MTPManagedTranslationRemoteStore final : public ManagedTranslationRemoteStore {
public:
    // Staging folders of uploads are made in `temporaryRoot` (the private temporary folder).
    MTPManagedTranslationRemoteStore(std::shared_ptr<MTPDeviceSession> session, quint32 storageID,
                                     QString temporaryRoot);

    std::optional<ManagedTranslationRemoteSnapshot> snapshot(const QString& path,
                                                             const std::stop_token& token) override;
    void download(const QString& path, const QString& destination, const std::stop_token& token) override;
    void upload(const QString& path, const QString& source,
                const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override;
    void remove(const QString& path, const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override;
    QList<std::optional<ManagedTranslationRemoteSnapshot>> snapshots(const QStringList& paths,
                                                                     const std::stop_token& token) override;
    std::optional<ManagedTranslationRemoteSnapshot> writtenItem(const QString& path,
                                                                const std::stop_token& token) override;
    void downloadItem(const ManagedTranslationRemoteSnapshot& item, const QString& destination,
                      const std::stop_token& token) override;

    // What the device holds on the way to each path, for a preview: every item met from the root
    // down to the last piece or the first missing piece or file, under the path's spelling. Paths
    // of one path key are walked once (the first spelling given wins), so one device object never
    // shows twice. Refuses a piece two items match with changedDestination naming the path so far.
    QList<ManagedTranslationRemoteEntry> remoteEntries(const QStringList& paths,
                                                       const std::stop_token& token);

    SettledLeftovers settleLeftovers(const QStringList& paths, const std::stop_token& token) override;

    quint32 storageID() const { return storageID_; }
    const std::shared_ptr<MTPDeviceSession>& session() const { return session_; }

    // The path's names as the console stores them (spaces at both ends trimmed); refuses an empty
    // path and empty, "." or ".." pieces with changedDestination.
    static QStringList components(const QString& path);

private:
    // The items of a folder whose name matches `name`, read afresh (see listing::namedObjects).
    QList<MTPObject> named(quint32 parentID, const QString& name, const std::stop_token& token);
    // The same for several names (nameKeyIgnoringCase) with one look at the folder.
    QHash<QString, QList<MTPObject>> namedAmong(quint32 parentID, const QSet<QString>& nameKeys,
                                                const std::stop_token& token);
    // Every item of a folder, by its handles asked for now; ObjectInfo only for the handles this
    // store has not read and, with `sessionKept`, the session's kept listing does not hold.
    QList<MTPObject> everyObject(quint32 parentID, const std::stop_token& token, bool sessionKept);
    std::optional<MTPObject> resolve(const QString& path, const std::stop_token& token);
    quint32 resolveParent(const QString& path, const std::stop_token& token);
    // The most pieces (at most `below`) that name a folder this store knows, with its handle in
    // `handle`; 0 and the root when none.
    qsizetype deepestKnown(const QStringList& pieces, qsizetype below, quint32& handle) const;
    // Runs a walk that starts at known folders, and once more from the root when one was gone.
    template <class Walk> auto fromKnownFolders(const Walk& walk);
    // The handle of the folder the pieces before `count` name, when this store found or made it.
    std::optional<quint32> knownFolder(const QStringList& pieces, qsizetype count) const;
    void rememberFolder(const QStringList& pieces, qsizetype count, quint32 handle);

    const std::shared_ptr<MTPDeviceSession> session_;
    const quint32 storageID_;
    const QString temporaryRoot_;

    std::mutex mutex_;
    // Objects everyObject saw per folder handle, by object handle.
    QHash<quint32, QHash<quint32, MTPObject>> folders_;
    // The kept listings this store and its uploads re-checked.
    CheckedListings checked_;
    // Folders on the way to paths, by the key of the path to them.
    QHash<QString, quint32> knownFolders_;
    // How often the known folders were forgotten because one was gone.
    quint64 forgotten_ = 0;
    // Items this store wrote, by the key of their path, as the session's commit listed them.
    QHash<QString, MTPObject> written_;
};

} // namespace kestrune
