#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <chrono>

namespace kestrune {

// Every temporary copy lives in a fresh per-use folder: <temporary root>/<feature>/<UUID>/. The
// root is the private temporary folder (see privateTemporaryFolder); the features name their own
// folder below it.
namespace TemporaryFeature {
inline constexpr const char* quickLook = "Quick Look";
inline constexpr const char* finderDrag = "Finder Drag";
inline constexpr const char* finderBridge = "Finder Bridge";
inline constexpr const char* sharing = "Sharing";
inline constexpr const char* feedback = "Feedback";
inline constexpr const char* captureImport = "Capture Import";
} // namespace TemporaryFeature

// Per-use folders last changed longer ago than this are left over from an earlier run.
inline constexpr std::chrono::seconds staleTemporaryFolderAge{86400};

// A new, empty folder <root>/<feature>/<id upper-case>/, 0700. The root and the feature folder
// are created where missing; each must be a real folder (not a link) of this user and is set to
// 0700. Never an existing folder. Throws FileSystemError.
QString featureTemporaryDirectory(const QString& temporaryRoot, const QString& feature,
                                  const QUuid& id = QUuid::createUuid());
// The same under the private temporary folder of this process's environment.
QString featureTemporaryDirectory(const QString& feature);

// This run's mark in a temporary root: the hidden file ".kestrune-run-<UUID>", locked for as long
// as the object lives (the lock ends with the process however it ends) and removed with it. Its
// date says when the run began by the file system's own clock, so whatever the run makes there is
// no older. Several runs (another launch mode, a second window of the same user) may share one root.
// Never throws: without a usable root or without locks the claim proves nothing (isHeld() false)
// and the sweep goes by age alone.
class TemporaryRootClaim {
public:
    explicit TemporaryRootClaim(const QString& temporaryRoot);
    ~TemporaryRootClaim();
    TemporaryRootClaim(const TemporaryRootClaim&) = delete;
    TemporaryRootClaim& operator=(const TemporaryRootClaim&) = delete;

    bool isHeld() const { return fd_ >= 0; }
    // The mark's modification time in nanoseconds since 1970; 0 when not held.
    qint64 startedAt() const { return startedAt_; }
    const QByteArray& name() const { return name_; }

private:
    QString root_;
    QByteArray name_;
    int fd_ = -1;
    qint64 startedAt_ = 0;
};

// Removes what earlier runs left in the root: the per-use folders of every feature folder, and the
// single-use folders directly in the root (a name ending in a UUID, such as the translation
// engine's "kestrune-translation-<UUID>"). One goes when it was last changed strictly before
// `now` minus staleTemporaryFolderAge, or, with a held claim, strictly before every run still
// alive began (this one included): no live run made it. The marks of runs that ended go too.
// Only real folders of this user are listed or removed, and no symbolic link is ever followed: a
// link planted at any level leads nowhere. Hidden entries, plain files, the feature folders
// themselves and folders another running process holds (a lock, see StagedFolder) stay. Never
// fails; what cannot be removed waits for the next start. Blocking: run it off the main thread.
void removeStaleFeatureTemporaryDirectories(const QString& temporaryRoot, const QDateTime& now,
                                            const TemporaryRootClaim* claim = nullptr);

// Removes the item at the path with everything below it, never following a symbolic link (a link
// is removed, not what it points at). Errors are ignored.
void removeTemporaryTree(const QString& path) noexcept;

} // namespace kestrune
