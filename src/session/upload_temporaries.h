#pragma once

#include "base/private_json_store.h"
#include "mtp/mtp_sentinels.h"

#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The hidden temporary objects of uploads (".kestrune-<uuid>.uploading") a session made on the
// device and has not removed, and where those a session ended without removing are kept until the
// next session with the same device removes them.
namespace kestrune {

struct UploadTemporary {
    quint32 storageID = 0;
    quint32 parentID = mtp::rootParent;
    QString name;
    // Unknown when the session ended before the device answered SendObjectInfo.
    std::optional<quint32> handle;

    friend bool operator==(const UploadTemporary&, const UploadTemporary&) = default;
};

// The temporaries of one session: noted before SendObjectInfo goes out (a session lost before the
// answer may have made the object), given the handle the answer names, and forgotten when the
// device refused the object, deleted it or gave it another name. Whatever is still here when the
// session ends is on the device for all the session knows. Thread-safe.
class UploadTemporaries {
public:
    // A name that is not a temporary's is not followed.
    void noteSending(quint32 storageID, quint32 parentID, const QString& name);
    void noteCreated(const QString& name, quint32 handle);
    void noteRefused(const QString& name);
    void noteDeleted(quint32 handle);
    // Renamed to a temporary name, the object is (again) one of them; to any other, no longer.
    void noteRenamed(quint32 handle, quint32 storageID, quint32 parentID, const QString& newName);
    // Left by an earlier session, for this one to remove.
    void adopt(const QList<UploadTemporary>& temporaries);
    void forget(const QString& name);

    QList<UploadTemporary> outstanding() const;

private:
    mutable std::mutex mutex_;
    QList<UploadTemporary> entries_;
};

// The temporaries sessions ended without removing, by device, until a session with that device
// takes them to remove them. Kept in a private JSON file when given a location, so that they
// outlive the launch; in memory otherwise. Bounded: the devices remembered longest ago go first,
// and each keeps its newest temporaries. Thread-safe: sessions end and open on device workers.
class LeftUploadTemporaries {
public:
    static constexpr qsizetype maximumDevices = 16;
    static constexpr qsizetype maximumPerDevice = 256;

    LeftUploadTemporaries() = default;
    explicit LeftUploadTemporaries(StoreLocation location);

    // "left-upload-temporaries.json" in the launch's storage root, else
    // "left-upload-temporaries-v1.json" in the user's data folder.
    static StoreLocation location(const AppConfiguration& configuration);

    // Adds to what is kept for the device (a temporary kept already is kept once).
    void keep(const QString& device, const QList<UploadTemporary>& temporaries);
    // Hands over what is kept for the device and forgets it.
    QList<UploadTemporary> take(const QString& device);
    // Everything kept, for tests.
    QList<std::pair<QString, QList<UploadTemporary>>> entries();

private:
    void loadLocked();
    void persistLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<PrivateJsonStore> file_;
    bool loaded_ = false;
    // Oldest first.
    QList<std::pair<QString, QList<UploadTemporary>>> entries_;
};

} // namespace kestrune
