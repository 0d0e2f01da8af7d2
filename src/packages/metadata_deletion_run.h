#pragma once

#include "mtp/mtp_object.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kestrune {

class MTPDeviceSession;

// One clean-up run's device work: the scan's listings, kept per folder, and the guarded deletion of
// each approved file. Before a deletion the file's folder is asked for its handles again, and only
// handles not seen in this run, the approved file and the objects sharing its name (ignoring case)
// are read afresh: deleting N files from a folder of M objects costs a few requests per file
// instead of a listing of M objects per file.
//
// Blocking members for a device worker; one call at a time.
class MetadataDeletionRun {
public:
    explicit MetadataDeletionRun(std::shared_ptr<MTPDeviceSession> session);

    // The session's listing of a folder (parentID 0xFFFFFFFF: the storage root), kept for the run.
    QList<MTPObject> list(quint32 storageID, quint32 parentID, const std::stop_token& token);
    // Deletes the object unless it changed since it was approved (the session's re-checks).
    void deleteApproved(const MTPObject& object, const std::stop_token& token);

private:
    using Key = QPair<quint32, quint32>;
    // One folder as the run last saw it, with the handles of each name key (ignoring case), so a
    // deletion finds the objects it must judge without looking at every other one.
    struct Kept {
        MTPObject object;
        QString nameKey;
    };
    struct Folder {
        QHash<quint32, Kept> objects;
        QHash<QString, QSet<quint32>> named;
        void put(const MTPObject& object);
        void take(quint32 handle);
    };
    // The objects of the approved file's folder that share its name, as the device has them now.
    QList<MTPObject> currentFolder(const MTPObject& approved, const std::stop_token& token);

    const std::shared_ptr<MTPDeviceSession> session_;
    std::mutex mutex_;
    QHash<Key, Folder> folders_;
};

} // namespace kestrune
