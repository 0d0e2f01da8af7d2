#pragma once

#include "base/private_json_store.h"
#include "mtp/mtp_sentinels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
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
// removes them or finds them gone. Kept in a private JSON file when given a location, so that they
// outlive the launch; in memory otherwise. A name leaves the file only after a session removed its
// object, found it gone or had its removal refused, so a process killed at any step leaves at worst
// names of objects already gone, which the next session finds gone. Bounded: the devices remembered
// longest ago go first, and each keeps its newest temporaries. Thread-safe: sessions end and open on
// device workers, where the file is written.
class LeftUploadTemporaries {
public:
    static constexpr qsizetype maximumDevices = 16;
    static constexpr qsizetype maximumPerDevice = 256;
    using WriteFile = std::function<void(const QString& path, const QByteArray& bytes)>;

    LeftUploadTemporaries() = default;
    // writeFile: replaces the atomic write of the file, for tests.
    explicit LeftUploadTemporaries(StoreLocation location, WriteFile writeFile = {});

    // "left-upload-temporaries.json" in the launch's storage root, else
    // "left-upload-temporaries-v1.json" in the user's data folder.
    static StoreLocation location(const AppConfiguration& configuration);

    // Adds to what is kept for the device (a temporary kept already is kept once) and writes the
    // file.
    void keep(const QString& device, const QList<UploadTemporary>& temporaries);
    // The same without writing: the file gets them with its next write. For a session dropped
    // without its close, whose last owner may be the main thread.
    void keepWithNextWrite(const QString& device, const QList<UploadTemporary>& temporaries);
    // What is kept for the device, for a session to remove; it stays kept until forget() names it.
    QList<UploadTemporary> pending(const QString& device);
    // Drops the named temporaries of the device, removed or found gone, and writes the file when
    // that changed it.
    void forget(const QString& device, const QStringList& names);
    // Everything kept, for tests.
    QList<std::pair<QString, QList<UploadTemporary>>> entries();

private:
    void loadLocked();
    void mergeLocked(const QString& device, const QList<UploadTemporary>& temporaries);
    void persistLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<PrivateJsonStore> file_;
    bool loaded_ = false;
    // Oldest first.
    QList<std::pair<QString, QList<UploadTemporary>>> entries_;
};

} // namespace kestrune
