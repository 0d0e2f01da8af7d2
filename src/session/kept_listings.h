#pragma once

#include "mtp/mtp_object.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <mutex>
#include <optional>

namespace kestrune {

// The kept listings one caller (an upload batch, one operation of a feature) re-checked itself, by
// storage and folder (mtp::rootParent for the storage root): the revision each was complete at by
// that re-check or by the caller's own acknowledged changes since. While the folder still stands at
// it, only a change the session did not make can be missing from the kept listing, and the next
// re-check finds that.
using CheckedListings = QHash<QPair<quint32, quint32>, quint64>;

// The folder listings one session has read, kept so that a later step re-checks a folder with one
// GetObjectHandles and reads only the objects it has not seen or has to judge. What the device does
// on its own is found by that re-check; what the session itself sends is noted before it is sent
// (noteCommand), so a changed object is forgotten and a changed folder gets a new revision.
//
// Bounded in folders and objects: the folder used longest ago goes first. Thread-safe.
class KeptListings {
public:
    static constexpr qsizetype defaultMaximumFolders = 256;
    static constexpr qsizetype defaultMaximumObjects = 100000;

    explicit KeptListings(qsizetype maximumFolders = defaultMaximumFolders,
                          qsizetype maximumObjects = defaultMaximumObjects);

    // What is kept of one folder. The revision changes whenever something other than a whole
    // listing or the caller's own acknowledged change touches the folder, and never comes back: a
    // caller that saw a revision knows the kept objects were complete then.
    struct Folder {
        QHash<quint32, MTPObject> objects;
        // The handles of `objects` by nameKeyIgnoringCase of their names: a step that judges one
        // name looks it up instead of comparing every name of a big folder.
        QMultiHash<QString, quint32> names;
        quint64 revision = 0;
    };

    // The kept objects of a folder a step judges: those whose name has one of `nameKeys`
    // (nameKeyIgnoringCase) and those with one of `handles`, with the revision they were kept at.
    struct Judged {
        quint64 revision = 0;
        QList<MTPObject> objects;
    };
    // A folder's handles as GetObjectHandles gives them now beside what is kept of it.
    struct Comparison {
        // The handles not kept, in the device's order: all of them when the folder is not kept.
        QList<quint32> unknown;
        // The kept objects among the handles that are judged, as judged() finds them.
        QList<MTPObject> judged;
        // The kept objects as compared, when every one of them was among the handles; nothing
        // when one had vanished or the folder was not kept.
        std::optional<quint64> allPresentAt;
    };

    // Commands noted so far: a listing whose reading spans one of them is not kept.
    quint64 changesNoted() const;

    // The folder as kept (parentID mtp::rootParent or 0 for the storage root); counts as a use.
    std::optional<Folder> find(quint32 storageID, quint32 parentID);
    std::optional<quint64> revision(quint32 storageID, quint32 parentID) const;
    // What is kept of the judged objects of a folder; nothing when the folder is not kept. Costs
    // the judged objects, not the folder.
    std::optional<Judged> judged(quint32 storageID, quint32 parentID, const QSet<QString>& nameKeys,
                                 const QSet<quint32>& handles);
    // The current handles beside the kept ones: one look-up per handle, no name compared.
    Comparison compare(quint32 storageID, quint32 parentID, const QList<quint32>& current,
                       const QSet<QString>& nameKeys, const QSet<quint32>& handles);

    // Keeps a folder as GetObjectHandles gave it now: `read` are objects just read of some of these
    // handles, every other handle must be kept already. Returns the folder's revision, or nothing
    // when it cannot be kept (a command was noted since `notedBefore`, a handle is neither read nor
    // kept, or the folder alone exceeds the bound).
    // With the comparison of the same handles, and nothing kept of the folder changed since, the
    // handles are not looked up again.
    std::optional<quint64> keep(quint32 storageID, quint32 parentID, const QList<quint32>& handles,
                                const QList<MTPObject>& read, quint64 notedBefore,
                                const Comparison* compared = nullptr);
    // A folder the caller has just created holds nothing.
    std::optional<quint64> keepEmpty(quint32 storageID, quint32 folderID, quint64 notedBefore);
    // Objects read afresh without a new GetObjectHandles: those still kept are replaced.
    void refresh(quint32 storageID, quint32 parentID, const QList<MTPObject>& read);
    // After exactly one command of the caller's own (noted after `notedBefore`) changed the folder:
    // puts the object as it now stands, or takes `removed` out. Returns the new revision, or nothing
    // when other commands were noted as well or the folder is not kept.
    std::optional<quint64> acknowledge(quint32 storageID, quint32 parentID, quint64 notedBefore,
                                       const std::optional<MTPObject>& object,
                                       std::optional<quint32> removed = std::nullopt);

    // Called before a command that may change the device's contents is sent.
    void noteCommand(quint16 operation, const QList<quint32>& parameters);
    void clear();

    qsizetype folderCount() const;
    qsizetype objectCount() const;

private:
    using Key = QPair<quint32, quint32>;
    struct Entry {
        Folder folder;
        quint64 lastUse = 0;
        // When its objects last changed, on the clock `touches_`.
        quint64 touched = 0;
    };
    static Key keyOf(quint32 storageID, quint32 parentID);
    void put(Entry& entry, const MTPObject& object);
    void take(Entry& entry, quint32 handle);
    // The handles of `folder` that are judged.
    static QSet<quint32> judgedHandles(const Folder& folder, const QSet<QString>& nameKeys,
                                       const QSet<quint32>& handles);
    void forgetObject(quint32 handle);
    void changed(const Key& key);
    void dropFolder(const Key& key);
    // Drops the folders used longest ago until the bounds hold; false when `keep` went too.
    bool trim(const Key& keep);

    const qsizetype maximumFolders_;
    const qsizetype maximumObjects_;
    mutable std::mutex mutex_;
    QHash<Key, Entry> folders_;
    // Which kept folder holds a handle: handles name one object in the whole session.
    QHash<quint32, Key> owners_;
    qsizetype objectCount_ = 0;
    quint64 noted_ = 0;
    quint64 nextRevision_ = 1;
    quint64 clock_ = 0;
    quint64 touches_ = 0;
    // The folder of the last SendObjectInfo, which the following SendObject fills.
    std::optional<Key> lastCreationFolder_;
};

} // namespace kestrune
