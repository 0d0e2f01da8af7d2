#pragma once

#include "mtp/mtp_object.h"

#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace kestrune {

// What the uploads of one run have left on the device so far, name by name. The items of a run are
// all reviewed before the first runs; a later item whose review a former item's writes made stale
// tells those writes from someone else's by this record, and only by it. Kept in memory only: after
// a restart every item is reviewed afresh. Shared by the run's uploads, one after the other, on
// their worker threads; thread-safe.
class UploadOwnWrites {
public:
    // What an upload left under one name.
    struct Left {
        quint32 objectID = 0;
        bool isFolder = false;
        // A file as it stood once committed; none when only its handle is known. A folder has none:
        // what is written inside it moves its dates.
        std::optional<MTPObject> object;

        // Whether `now`, found under the name, is still what was left there.
        bool isStanding(const MTPObject& now) const;
    };

    // Under `name` (device name) in the folder `parentID` (0 and mtp::rootParent both the storage
    // root); a later write under the same name, ignoring case, replaces an earlier one.
    void record(quint32 storageID, quint32 parentID, const QString& name, Left left);
    std::optional<Left> find(quint32 storageID, quint32 parentID, const QString& name) const;
    bool isEmpty() const;

private:
    using Place = std::tuple<quint32, quint32, QString>;
    static Place placeOf(quint32 storageID, quint32 parentID, const QString& name);

    mutable std::mutex mutex_;
    std::map<Place, Left> left_;
};

} // namespace kestrune
