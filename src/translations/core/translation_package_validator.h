#pragma once

#include "base/file_digest.h"
#include "translations/core/translation_package.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stop_token>

// Decides whether a package folder on this computer is safe and complete enough to be planned
// against the console: a LayeredFS tree atmosphere/contents/<title ID>/... with an optional
// manifest beside the atmosphere folder. Reads the local file system only, follows no symbolic
// link (every one met is refused), writes nothing and keeps no state; any thread.
//
// Refusals are TranslationPackageError unless said otherwise; every call stops at its first
// failure.
namespace kestrune::TranslationPackageValidator {

struct InspectOptions {
    // Checked before every 1 MiB chunk that is hashed (CancellationError).
    std::stop_token token;
    // Called after each chunk of each file is hashed, with the file's path; tests change files here.
    std::function<void(const QString& path, quint64 bytesSoFar)> afterChunk;
};

// Validates the chosen folder (the package root or its atmosphere folder itself) and describes the
// package. `expectedTitleIDs` (any letter case, may be empty) must all be present;
// `gameVersion` is the connected game's version when known. Besides its own refusals it passes on
// FileSystemError from listing "contents", reading entries and hashing, and CancellationError.
TranslationPackagePreflightResult inspect(const QString& source, const QStringList& expectedTitleIDs,
                                          const std::optional<QString>& gameVersion,
                                          const InspectOptions& options = {});

// The lexical path of the chosen folder's atmosphere folder: the folder itself when its last
// component is "atmosphere" in any letter case, else its child spelled "atmosphere". Throws
// unsupportedEntry for a missing or linked folder and missingAtmosphere without a "contents"
// folder in it.
QString atmosphereDirectory(const QString& chosenFolder);

// The file's SHA-256 as 64 lower-case hexadecimal characters (base/file_digest.h).
QString sha256(const QString& path, const std::stop_token& token = {},
               const DigestChunkObserver& afterChunk = {});

// "." and ".." worked out textually and empty pieces dropped, without touching the file system;
// ".." above "/" is dropped, above the start of a relative path kept. An empty relative path is ".".
QString lexicalPath(const QString& path);

// The path unchanged when it is a safe relative path: not empty, no leading "/", no "\", and no
// piece (split at "/", empty pieces kept) that is empty, ".", ".." or holds a NUL. Else unsafePath.
QString normalizedRelativePath(const QString& path);

} // namespace kestrune::TranslationPackageValidator
