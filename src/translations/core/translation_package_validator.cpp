/*
 * Turns a chosen folder into a preflight result or throws at the first fault it meets. inspect
 * drives the work: it locates the atmosphere folder, reads the manifest beside it, collects the
 * title IDs, then walks the tree, hashing each file and comparing it with the manifest. The cheap
 * checks on titles and game version come before the walk, so most mismatches are reported without
 * hashing anything. The order of the steps decides which fault is reported when a package has
 * several, and the tests pin that order. What a walk gathers lives in one Enumeration and ends
 * with the call.
 */
#include "translations/core/translation_package_validator.h"

#include "base/file_system.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/macos_metadata.h"
#include "mtp/mtp_protocol_error.h"
#include "session/name_rules.h"
#include "session/object_edits.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace kestrune::TranslationPackageValidator {

namespace {

using Case = TranslationPackageError::Case;

// Looked up in the package root, beside the atmosphere folder, so the walk does not meet it as an
// undeclared file.
const QString manifestName = QStringLiteral("kestrune-package.json");

// Being noreturn lets functions with a result end in a refusal without a return statement after
// it.
[[noreturn]] void refuse(Case errorCase, const QString& payload = {}) {
    throw TranslationPackageError(errorCase, payload);
}

bool sameIgnoringCase(const QString& a, const char* b) {
    return QString::compare(a, QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A relative path is taken from the process's current folder. The result may still hold "." or
// "..", so callers pass it through lexicalPath.
QString absolute(const QString& path) {
    return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

// Expects a lexical path: with a trailing slash the result would be empty.
QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// Of a lexical absolute path; "/" stays "/".
QString removingLastComponent(const QString& path) {
    // Index 0 means the parent is the root: "/a" gives "/", while "/a/b" gives "/a".
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The root already ends in a slash; adding another would give "//name", which no longer matches
// the lexical prefixes compared elsewhere.
QString child(const QString& folder, const QString& name) {
    return folder == u"/" ? u'/' + name : folder + u'/' + name;
}

// Uses lstat, so a link is described as itself and can be refused; stat would report its target
// instead.
std::optional<struct stat> statusOf(const QString& path) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// EIO stands in when errno is 0, so the error never carries the code for success.
[[noreturn]] void failedToInspect(const QString& path) {
    throw FileSystemError(QStringLiteral(QT_TRID_NOOP("inspect")), path, errno ? errno : EIO);
}

// A name the console refuses, or would store otherwise (it trims spaces at both ends), stops the
// install half-way and leaves a path no read-back finds; refused here, by the session's own rules.
void refuseNameTheConsoleAlters(const QString& name, const QString& relative) {
    QString stored;
    try {
        stored = edits::validatedName(name);
    } catch (const MTPProtocolError& refusal) {
        throw TranslationPackageError(Case::refusedName, relative, refusal.errorDescription());
    }
    // Inner spaces survive, so "a b.bin" passes, while "z.bin " is stored as "z.bin" and refused.
    if (stored != name)
        throw TranslationPackageError(
            Case::refusedName, relative,
            localizedFormat("The console removes spaces at the start and end of a name, so “%1” would "
                            "not keep its name. Rename it, then try again.")
                .arg(name)
                .toString());
}

// The start itself and each ancestor below the stop folder (and "/") must exist and not be a link.
void validateNoSymlink(const QString& start, const QString& until) {
    // Climbs from the start towards the stop folder, which is not checked itself. From
    // "/p/atmosphere/contents" until "/p/atmosphere" just the contents folder is looked at; until
    // "/" covers the whole chain.
    QString path = lexicalPath(absolute(start));
    const QString stop = lexicalPath(absolute(until));
    // The test for "/" ends the loop even when the stop folder is no ancestor of the start.
    while (path != stop && path != u"/") {
        const auto info = statusOf(path);
        // A missing entry is refused like a link, which is why a package without an atmosphere
        // folder reports unsupportedEntry and not missingAtmosphere.
        if (!info || S_ISLNK(info->st_mode))
            refuse(Case::unsupportedEntry, path);
        path = removingLastComponent(path);
    }
}

mode_t fileType(const QString& path) {
    const auto info = statusOf(path);
    if (!info)
        refuse(Case::unsupportedEntry, path);
    return info->st_mode & S_IFMT;
}

// The ranges are spelled out so that digits of other scripts, which Unicode also counts as digits,
// do not pass.
bool isTitleID(const QString& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
           });
}

// The entries of a folder, hidden ones included, in byte order of their names so that the same
// tree always reports the same first fault. Nothing when the folder cannot be read (errno set).
std::optional<QStringList> listFolder(const QString& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(fs::encodedPath(folder).constData()),
                                                        ::closedir);
    if (!directory)
        return std::nullopt;
    std::vector<QByteArray> names;
    // readdir returns null both at the end and on failure. Clearing errno before each call is what
    // tells the two apart afterwards.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        return std::nullopt;
    // Sorted as raw bytes before decoding: "MSG.bin" comes before "msg.bin", because capitals have
    // lower values.
    std::sort(names.begin(), names.end());
    QStringList decoded;
    for (const QByteArray& name : names)
        decoded.append(QFile::decodeName(name));
    return decoded;
}

// Returns the IDs in upper case, so callers must fold theirs too. Folders differing only in letter
// case merge into one ID here; the walk refuses the second of them through its seen keys.
QSet<QString> titleIDs(const QString& atmosphere) {
    const QString contents = child(atmosphere, QStringLiteral("contents"));
    const auto entries = listFolder(contents);
    if (!entries)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), contents, errno ? errno : EIO);
    QSet<QString> found;
    for (const QString& name : *entries) {
        const QString path = child(contents, name);
        const auto info = statusOf(path);
        if (!info)
            failedToInspect(path);
        // The type is tested before the name, so a stray file in contents is an unsupportedEntry,
        // whatever it is called. A linked title folder also fails here, as lstat does not see a
        // directory.
        if (!S_ISDIR(info->st_mode))
            refuse(Case::unsupportedEntry, path);
        const QString upper = name.toUpper();
        if (!isTitleID(upper))
            refuse(Case::unexpectedFile, path);
        found.insert(upper);
    }
    return found;
}

QString relativePath(const QString& entry, const QString& root) {
    const QString path = lexicalPath(entry);
    const QString rootPath = lexicalPath(root);
    // The closing slash keeps "/pkg2/a" from passing as an entry of "/pkg".
    const QString prefix = rootPath == u"/" ? rootPath : rootPath + u'/';
    if (!path.startsWith(prefix))
        refuse(Case::unsafePath, path);
    // Adds the rules for each piece; a name with a backslash, legal on this computer, is refused
    // at this point.
    return normalizedRelativePath(path.mid(prefix.size()));
}

// One walk of the atmosphere folder, folders before their contents.
struct Enumeration {
    // Parent of the atmosphere folder, so relative paths start with that folder's own name as
    // spelled on disk.
    QString packageRoot;
    // Upper case; names from the disk are folded before the lookup.
    QSet<QString> allowedTitleIDs;
    // Borrowed from the caller of enumerateFiles and set before the walk, since hashed reads it
    // without a null check.
    const InspectOptions* options = nullptr;

    // Ends in "/" and keeps the exact spelling, which tells "contents" from a sibling "Contents"
    // on a case-sensitive volume.
    QString contentsPrefix;
    // Declared files by case-folded path; stays empty when there is no file list.
    QHash<QString, TranslationPackageManifestFile> manifestIndex;
    // Keys of folders and files alike, filled as entries are met.
    QSet<QString> seenKeys;
    QList<TranslationPackageFile> files;
    // Set when a folder cannot be read; the recursion then unwinds without visiting more.
    std::optional<QString> walkError;

    // Whether to descend into the entry (a folder that passed).
    bool visit(const QString& path);
    void walk(const QString& folder);
    TranslationPackageFile hashed(const QString& path, const QString& relative, quint64 size) const;
};

// Judges an entry by its depth below the package root: "atmosphere/contents" has two components, a
// title folder three, and anything deeper is package content. Regular files that pass are hashed
// and recorded on the spot.
bool Enumeration::visit(const QString& path) {
    // Checks the whole chain again for each entry, so a folder replaced by a link during the walk
    // is noticed at the next entry below it. Its refusal names the absolute path; the later ones
    // name the relative path.
    validateNoSymlink(path, QStringLiteral("/"));
    const auto info = statusOf(path);
    if (!info)
        failedToInspect(path);
    if (S_ISLNK(info->st_mode))
        refuse(Case::unsupportedEntry, path);
    const QString relative = relativePath(path, packageRoot);
    const QString key = pathKeyIgnoringCase(relative);
    // Of "MSG.bin" and "msg.bin" the second one visited is named, which byte order makes the
    // lower-case one.
    if (seenKeys.contains(key))
        refuse(Case::unsupportedEntry, relative);
    seenKeys.insert(key);

    const QStringList components = relative.split(u'/', Qt::SkipEmptyParts);
    const bool isFolder = S_ISDIR(info->st_mode);
    if (isFolder && components.size() == 2) {
        // Letter case is ignored here, so "Contents" beside "contents" is entered; what it holds
        // then fails the prefix test below.
        if (!sameIgnoringCase(components.at(1), "contents"))
            refuse(Case::unexpectedFile, relative);
        return true;
    }
    if (isFolder && components.size() == 1)
        return true;
    // The size test has to come first, because the components after it are read by index.
    if (components.size() < 3 || !sameIgnoringCase(components.at(0), "atmosphere") ||
        !sameIgnoringCase(components.at(1), "contents") ||
        !allowedTitleIDs.contains(components.at(2).toUpper()) ||
        !lexicalPath(path).startsWith(contentsPrefix))
        refuse(Case::unexpectedFile, relative);
    // Folders are visited before what they hold, so each name below the title folder is judged
    // once, as the entry it names.
    if (components.size() > 3)
        refuseNameTheConsoleAlters(components.last(), relative);
    // Title folders and deeper folders end here. An empty one adds no file, which can leave the
    // package with none at all.
    if (isFolder)
        return true;
    if (components.size() == 3)
        refuse(Case::unexpectedFile, relative);
    // Finder's leftovers are refused by the console upload, which would stop half-way through
    // the package; refuse them here, before anything is written.
    if (isMacMetadataName(components.last()))
        refuse(Case::unsupportedEntry, relative);
    // Pipes, sockets and devices stop here, before hashing opens them; opening a pipe for reading
    // could wait forever. The size test guards the cast to an unsigned number.
    if (!S_ISREG(info->st_mode) || info->st_size < 0)
        refuse(Case::unsupportedEntry, relative);
    files.append(hashed(path, relative, static_cast<quint64>(info->st_size)));
    return false;
}

// Takes the fingerprint first, hashes, then compares it with the file again, so a change during
// reading is refused even without a manifest.
TranslationPackageFile Enumeration::hashed(const QString& path, const QString& relative, quint64 size) const {
    const LocalFileFingerprint before = LocalFileFingerprint::read(path);
    DigestChunkObserver observer;
    // Adds the path to the plain chunk callback. The captured references outlive it, as it is used
    // just during the call below.
    if (options->afterChunk)
        observer = [&](quint64 bytesSoFar) { options->afterChunk(path, bytesSoFar); };
    const QString digest = sha256(path, options->token, observer);
    // A file that changed while it was read has a digest of nobody's content.
    if (!before.matchesCurrentItem(path))
        refuse(Case::hashMismatch, relative);
    // An undeclared file passes at this point; enumerateFiles refuses it after the walk.
    const auto declared = manifestIndex.constFind(pathKeyIgnoringCase(relative));
    if (declared != manifestIndex.cend()) {
        if (declared->bytes && *declared->bytes != size)
            refuse(Case::manifestFileMismatch, relative);
        // The computed digest is already lower case, so folding the declared one is enough.
        if (declared->sha256 && declared->sha256->toLower() != digest)
            refuse(Case::hashMismatch, relative);
    }
    return TranslationPackageFile{relative, size, digest};
}

void Enumeration::walk(const QString& folder) {
    const auto entries = listFolder(folder);
    if (!entries) {
        // Kept as text instead of thrown, so that enumerateFiles can report it as an
        // unsupportedEntry.
        walkError =
            FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno ? errno : EIO)
                .errorDescription();
        return;
    }
    for (const QString& name : *entries) {
        const QString path = child(folder, name);
        if (visit(path)) {
            walk(path);
            if (walkError)
                return;
        }
    }
}

// A null manifestFiles means nothing was declared and any permitted file passes. An empty list is
// different: it declares a package without files, so the first file found is refused.
QList<TranslationPackageFile> enumerateFiles(const QString& packageRoot, const QString& atmosphere,
                                             const QSet<QString>& allowedTitleIDs,
                                             const QList<TranslationPackageManifestFile>* manifestFiles,
                                             const InspectOptions& options) {
    Enumeration enumeration;
    enumeration.packageRoot = packageRoot;
    enumeration.allowedTitleIDs = allowedTitleIDs;
    enumeration.options = &options;
    enumeration.contentsPrefix = lexicalPath(child(atmosphere, QStringLiteral("contents"))) + u'/';
    if (manifestFiles) {
        for (const TranslationPackageManifestFile& entry : *manifestFiles) {
            // A malformed path such as "atmosphere//msg.bin" is refused here, before any file is
            // hashed.
            const QString key = pathKeyIgnoringCase(normalizedRelativePath(entry.path));
            // Two entries for one file could contradict each other, so the second is refused even
            // when they agree.
            if (enumeration.manifestIndex.contains(key))
                refuse(Case::manifestFileMismatch, entry.path);
            enumeration.manifestIndex.insert(key, entry);
        }
    }
    // Tried ahead of the walk so that an unreadable atmosphere folder gets its own error instead
    // of the general one for folders below it.
    if (!listFolder(atmosphere))
        refuse(Case::missingAtmosphere);
    enumeration.walk(atmosphere);
    if (enumeration.walkError)
        refuse(Case::unsupportedEntry, *enumeration.walkError);

    // Checks both directions: each file found must be declared, and each declared file must have
    // been found.
    if (manifestFiles) {
        QSet<QString> recorded;
        for (const TranslationPackageFile& file : enumeration.files) {
            const QString key = pathKeyIgnoringCase(file.relativePath);
            if (!enumeration.manifestIndex.contains(key))
                refuse(Case::unexpectedFile, file.relativePath);
            recorded.insert(key);
        }
        for (const TranslationPackageManifestFile& entry : *manifestFiles) {
            if (!recorded.contains(pathKeyIgnoringCase(entry.path)))
                refuse(Case::manifestFileMismatch, entry.path);
        }
    }

    // Relative paths are unique (their keys are), so the sorted paths lead back to their files.
    QHash<QString, TranslationPackageFile> byPath;
    QStringList paths;
    for (const TranslationPackageFile& file : enumeration.files) {
        byPath.insert(file.relativePath, file);
        paths.append(file.relativePath);
    }
    // Puts "file2.bin" before "file10.bin", unlike the byte order of the walk.
    sortInFileManagerOrder(paths);
    QList<TranslationPackageFile> ordered;
    ordered.reserve(paths.size());
    for (const QString& path : paths)
        ordered.append(byPath.value(path));
    return ordered;
}

std::optional<TranslationPackageManifest> readManifest(const QString& packageRoot) {
    const QString path = child(packageRoot, manifestName);
    struct stat followed {};
    // A dangling link counts as no manifest; one that leads somewhere is refused below.
    if (::stat(fs::encodedPath(path).constData(), &followed) != 0)
        return std::nullopt;
    // Whatever goes wrong inside, the refusals for links and folders included, leaves as
    // malformedManifest with the cause as its text.
    try {
        validateNoSymlink(path, QStringLiteral("/"));
        if (fileType(path) != S_IFREG)
            refuse(Case::unsupportedEntry, path);
        // The flags cover a swap after the checks above: O_NOFOLLOW fails on a link, and
        // O_NONBLOCK keeps a pipe from hanging the call.
        const fs::UniqueFd fd = fs::openFileOrThrow(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, "read");
        return TranslationPackageManifest::decode(
            fs::readUpTo(fd.get(), std::numeric_limits<qint64>::max(), path));
    } catch (const std::exception& error) {
        refuse(Case::malformedManifest, describeError(error));
    }
}

// A QSet has no fixed order; sorting makes error texts and package IDs repeatable.
QStringList sortedByCodePoint(const QSet<QString>& texts) {
    QStringList sorted(texts.cbegin(), texts.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

QString lexicalPath(const QString& path) {
    const bool isAbsolute = path.startsWith(u'/');
    QStringList kept;
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u".")
            continue;
        if (piece == u"..") {
            // A ".." removes the piece before it unless that is a kept ".." itself: "../x/../../y"
            // goes from "..", "x" back to "..", then "..", "..", and ends as "../../y".
            if (!kept.isEmpty() && kept.last() != u"..")
                kept.removeLast();
            else if (!isAbsolute)
                kept.append(piece);
            continue;
        }
        kept.append(piece);
    }
    const QString joined = kept.join(u'/');
    if (isAbsolute)
        return u'/' + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString normalizedRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\'))
        refuse(Case::unsafePath, path);
    // Empty pieces are kept on purpose, so "a//b" and "a/" fail here.
    for (const QString& piece : path.split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(QChar(u'\0')))
            refuse(Case::unsafePath, path);
    }
    return path;
}

QString sha256(const QString& path, const std::stop_token& token, const DigestChunkObserver& afterChunk) {
    return sha256OfFile(path, token, afterChunk);
}

QString atmosphereDirectory(const QString& chosenFolder) {
    const QString chosen = lexicalPath(absolute(chosenFolder));
    const QString atmosphere = sameIgnoringCase(lastComponent(chosen), "atmosphere")
                                   ? chosen
                                   : child(chosen, QStringLiteral("atmosphere"));
    const QString parent = removingLastComponent(atmosphere);
    // Looks at the parent folder itself but not at what lies above it; inspect checks the rest of
    // that chain.
    validateNoSymlink(parent, removingLastComponent(parent));
    validateNoSymlink(atmosphere, parent);
    const QString contents = child(atmosphere, QStringLiteral("contents"));
    struct stat followed {};
    // stat follows links, so a linked contents folder passes here and is refused as a link just
    // below, while a file or nothing at all is missingAtmosphere.
    if (::stat(fs::encodedPath(contents).constData(), &followed) != 0 || !S_ISDIR(followed.st_mode))
        refuse(Case::missingAtmosphere);
    validateNoSymlink(contents, atmosphere);
    return atmosphere;
}

TranslationPackagePreflightResult inspect(const QString& source, const QStringList& expectedTitleIDs,
                                          const std::optional<QString>& gameVersion,
                                          const InspectOptions& options) {
    const QString sourcePath = lexicalPath(absolute(source));
    const QString atmosphere = atmosphereDirectory(sourcePath);
    const QString packageRoot = removingLastComponent(atmosphere);
    validateNoSymlink(packageRoot, QStringLiteral("/"));
    const std::optional<TranslationPackageManifest> manifest = readManifest(packageRoot);

    QSet<QString> expected;
    for (const QString& id : expectedTitleIDs)
        expected.insert(id.toUpper());
    const QSet<QString> titles = titleIDs(atmosphere);
    QSet<QString> declared;
    if (manifest && manifest->titleIDs) {
        for (const QString& id : *manifest->titleIDs)
            declared.insert(id.toUpper());
    }
    // An empty titleIds list counts as not declared. Otherwise the sets must be equal, so an extra
    // folder fails as well as a missing one.
    if (!declared.isEmpty() && declared != titles)
        refuse(Case::malformedManifest, QStringLiteral("titleIds do not match the package contents"));
    const QString expectedText = sortedByCodePoint(expected).join(QStringLiteral(", "));
    // Tests for a subset. The text lists all expected IDs, not just the absent ones.
    if (!expected.isEmpty() && !titles.contains(expected))
        refuse(Case::missingTitleID, expectedText);
    if (titles.isEmpty())
        refuse(Case::missingTitleID, expectedText);

    // An empty list of versions says nothing about compatibility and is treated like none.
    const std::optional<QStringList> listed =
        manifest && manifest->compatibleGameVersions && !manifest->compatibleGameVersions->isEmpty()
            ? manifest->compatibleGameVersions
            : std::nullopt;
    // Versions are compared as exact text, so "1.0" does not match a listed "1.0.0".
    if (gameVersion && listed && !listed->contains(*gameVersion))
        refuse(Case::incompatibleVersion, *gameVersion);

    // Points into the manifest above, which lives until the function returns.
    const QList<TranslationPackageManifestFile>* manifestFiles =
        manifest && manifest->files ? &*manifest->files : nullptr;
    // With expected titles given, a further title in the package is refused as unexpected instead
    // of being skipped.
    QList<TranslationPackageFile> files = enumerateFiles(
        packageRoot, atmosphere, expected.isEmpty() ? titles : expected, manifestFiles, options);
    if (files.isEmpty())
        refuse(Case::noFiles);
    if (manifest && manifest->version && manifest->version->isEmpty())
        refuse(Case::malformedManifest, QStringLiteral("version must not be empty"));

    TranslationPackagePreflightResult result;
    result.sourceURL = sourcePath;
    // A version that is not listed was refused above, so this means a match; a mismatch never
    // reaches the result.
    if (gameVersion && listed) {
        result.compatibility = TranslationPackageCompatibility::matched;
        result.compatibilityDetail = localizedFormat("Compatible with game version %1.").arg(*gameVersion);
    } else {
        result.compatibility = TranslationPackageCompatibility::unknown;
        result.compatibilityDetail =
            localized("Game version could not be confirmed from the connected device or package metadata.");
    }
    result.titleIDs = sortedByCodePoint(titles);
    // A blank ID falls back to the titles, such as "0100ABCD12345000+0100ABCD12346000". The
    // version is taken over untrimmed.
    const QString trimmedID = manifest && manifest->packageID ? manifest->packageID->trimmed() : QString();
    result.packageID = trimmedID.isEmpty() ? result.titleIDs.join(u'+') : trimmedID;
    result.version = manifest ? manifest->version : std::nullopt;
    result.manifestPresent = manifest.has_value();
    for (const TranslationPackageFile& file : files)
        result.totalBytes += file.bytes;
    // Moved last, since the sum above still reads the list.
    result.files = std::move(files);
    result.sourceFingerprint = LocalFileFingerprint::read(sourcePath);
    return result;
}

} // namespace kestrune::TranslationPackageValidator
