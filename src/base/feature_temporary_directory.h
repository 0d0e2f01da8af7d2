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

// Removes, in every feature folder of the root, the per-use folders last changed strictly before
// `now` minus staleTemporaryFolderAge. Only real folders of this user are listed or removed, and
// no symbolic link is ever followed: a link planted at any level leads nowhere. Hidden entries,
// plain files, the feature folders themselves and folders another running process holds (a shared
// lock, see StagedFolder) stay. Never fails; what cannot be removed waits for the next start.
// Blocking: run it off the main thread.
void removeStaleFeatureTemporaryDirectories(const QString& temporaryRoot, const QDateTime& now);

// Removes the item at the path with everything below it, never following a symbolic link (a link
// is removed, not what it points at). Errors are ignored.
void removeTemporaryTree(const QString& path) noexcept;

} // namespace kestrune
