#pragma once

#include "translations/core/managed_translation_plan.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

class MTPDeviceSession;
struct MTPObject;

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
};

// Whether a device item (or none) still is what a snapshot described: handle, exact size, kind,
// name ignoring case, and the dates the snapshot holds. None expects nothing there.
bool managedTranslationExpectationMatches(const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                          const std::optional<MTPObject>& object);

// The store over one open session and one storage.
//
// Names match ignoring case and Unicode composition; a piece that two items of one folder match
// is ambiguous and refused. Within one store (one preparation or one operation) each folder's
// listing is kept: every look at a folder asks GetObjectHandles again, but reads ObjectInfo only
// for handles not seen yet and, afresh, for every item of the name being judged, so a package of
// many files in one folder does not cost the square of the folder.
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

    // What the device holds on the way to each path, for a preview: every item met from the root
    // down to the last piece or the first missing piece or file, under the path's spelling. Paths
    // of one path key are walked once (the first spelling given wins), so one device object never
    // shows twice. Refuses a piece two items match with changedDestination naming the path so far.
    QList<ManagedTranslationRemoteEntry> remoteEntries(const QStringList& paths,
                                                       const std::stop_token& token);

    quint32 storageID() const { return storageID_; }
    const std::shared_ptr<MTPDeviceSession>& session() const { return session_; }

    // The path's names; refuses an empty path and "." or ".." pieces with changedDestination.
    static QStringList components(const QString& path);

private:
    // The items of a folder whose name matches `name`.
    QList<MTPObject> named(quint32 parentID, const QString& name, const std::stop_token& token);
    std::optional<MTPObject> resolve(const QString& path, const std::stop_token& token);
    quint32 resolveParent(const QString& path, const std::stop_token& token);

    const std::shared_ptr<MTPDeviceSession> session_;
    const quint32 storageID_;
    const QString temporaryRoot_;

    std::mutex mutex_;
    // Objects seen per folder handle, by object handle.
    QHash<quint32, QHash<quint32, MTPObject>> folders_;
};

} // namespace kestrune
