/*
 * Checks agent requests and turns them into transfers that can be compared with the disk again
 * later. A line first passes decodeCommand; a transfer then goes through decodeTransferCommand,
 * which checks the paths and rebuilds the request in the older form for decode. There the source
 * is resolved and typed, a LayeredFS package is checked, and the source and the tree below it are
 * fingerprinted with lstat. Before sending, sourceIsUnchanged takes the same fingerprints again
 * and compares them. Nothing is kept between calls.
 */
#include "agent/agent_request_validator.h"

#include "agent/agent_ipc_error.h"
#include "base/file_system.h"
#include "translations/core/translation_package_validator.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace kestrune {

namespace {

using Code = AgentIPCError::Code;

// Being noreturn lets callers use an optional or a list right after a failed check has called
// this, with no further branch.
[[noreturn]] void refuse(Code code, const char* message) {
    throw AgentIPCError(code, QString::fromUtf8(message));
}

// Empty pieces are dropped, so "/a/b/" gives "b". A path without pieces gives "/", which no piece
// of a split destination can equal.
QString lastComponent(const QString& path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("/") : pieces.last();
}

// Describes a link itself and not its target, which is what lets the callers refuse links. On
// failure errno still tells why, and atmosphereFolder reads it.
std::optional<struct stat> lstatPath(const QString& path) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Records the items of one folder and calls itself for each subfolder. The prefix is the path so
// far below the root, so the keys stay relative: "one", then "one/b.bin". An unreadable subfolder
// sets incomplete and every level returns at once, leaving a partial map that treeFingerprints
// must refuse.
void walk(const QString& rootPath, const QString& folder, const QString& prefix,
          QMap<QString, AgentSourceFingerprint>& entries, bool& incomplete, const std::stop_token& token) {
    // The deleter closes the folder on every way out, including the exceptions thrown by a refusal
    // or a cancellation.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(fs::encodedPath(folder).constData()),
                                                        ::closedir);
    if (!directory) {
        // The root gets its own message here; a subfolder only raises the flag, and the refusal
        // follows in treeFingerprints.
        if (folder == rootPath)
            refuse(Code::sourceChanged, "Transfer source cannot be enumerated.");
        incomplete = true;
        return;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        checkCancellation(token);
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString itemName = QFile::decodeName(name);
        const QString itemPath = folder + QLatin1Char('/') + itemName;
        const auto info = lstatPath(itemPath);
        // One bad item refuses the whole source instead of being skipped, because a silent gap
        // would make the transfer differ from what was checked. Since lstat reports a link as a
        // link, it fails this test even when it points to a regular file.
        if (!info || !(S_ISDIR(info->st_mode) || S_ISREG(info->st_mode)))
            refuse(Code::invalidPackage, "Transfer source contains an unsupported or unreadable item.");
        const QString key = prefix.isEmpty() ? itemName : prefix + QLatin1Char('/') + itemName;
        entries.insert(key, *AgentSourceFingerprint::at(itemPath));
        // The folder has its own entry before its contents are walked, so empty folders are
        // recorded as well.
        if (S_ISDIR(info->st_mode)) {
            walk(rootPath, itemPath, key, entries, incomplete, token);
            if (incomplete)
                return;
        }
    }
}

} // namespace

// The low 16 bits of the mode hold the file type and the permission bits, so a chmod alone makes a
// later comparison fail. The modification time is kept to the nanosecond, which catches an edit
// that leaves the size as it was.
std::optional<AgentSourceFingerprint> AgentSourceFingerprint::at(const QString& path) {
    const auto info = lstatPath(path);
    if (!info)
        return std::nullopt;
    return AgentSourceFingerprint{
        static_cast<quint64>(info->st_dev),           static_cast<quint64>(info->st_ino),
        static_cast<quint32>(info->st_mode & 0xFFFF), static_cast<qint64>(info->st_size),
        static_cast<qint64>(info->st_mtim.tv_sec),    static_cast<qint64>(info->st_mtim.tv_nsec)};
}

bool AgentSourceFingerprint::matchesCurrentItem(const QString& path) const {
    const auto current = at(path);
    return current && *current == *this;
}

// For a tree, the regular files are added up; a folder's own st_size describes its directory data
// and is left out. Files of 10, 20 and 30 bytes in nested folders give 60. Sizes of zero or less
// add nothing, so no negative value is cast to unsigned.
quint64 AgentTransferRequest::byteCount() const {
    if (kind == Kind::file)
        return sourceFingerprint.size > 0 ? static_cast<quint64>(sourceFingerprint.size) : 0;
    quint64 total = 0;
    for (const AgentSourceFingerprint& entry : treeFingerprints) {
        if ((entry.mode & S_IFMT) != S_IFDIR && entry.size > 0)
            total += static_cast<quint64>(entry.size);
    }
    return total;
}

// Counts the folders below the source and not the source itself, which has no entry in
// treeFingerprints. A source holding "one" and "one/two" gives 2.
qint64 AgentTransferRequest::folderCount() const {
    if (kind == Kind::file)
        return 0;
    qint64 count = 0;
    for (const AgentSourceFingerprint& entry : treeFingerprints) {
        if ((entry.mode & S_IFMT) == S_IFDIR)
            ++count;
    }
    return count;
}

// The source itself is compared first; for a file the tree is empty and that is the whole check. A
// new item has no entry of its own, but adding it updates the modification time of its parent
// folder, which is compared.
bool AgentTransferRequest::sourceIsUnchanged(std::stop_token token) const {
    if (!sourceFingerprint.matchesCurrentItem(source))
        return false;
    for (auto it = treeFingerprints.cbegin(); it != treeFingerprints.cend(); ++it) {
        if (token.stop_requested() || !it->matchesCurrentItem(source + QLatin1Char('/') + it.key()))
            return false;
    }
    return true;
}

namespace AgentRequestValidator {

QString atmosphereFolder(const QString& folder) {
    // For a folder without one the package validator names the atmosphere folder it looked for,
    // a path that does not exist; the agent is told what is missing instead.
    const QString chosen = QDir::cleanPath(folder);
    // The name is compared without regard to case, so "/mods/Atmosphere" is taken as the folder
    // itself, while "/mods/Pack" leads to "/mods/Pack/atmosphere".
    const bool isAtmosphere =
        QString::compare(lastComponent(chosen), QLatin1String("atmosphere"), Qt::CaseInsensitive) == 0;
    const QString atmosphere = isAtmosphere ? chosen : chosen + QStringLiteral("/atmosphere");
    // The order matters: errno must come from the lookup of the atmosphere folder, so that lookup
    // stands last. A chosen folder that is itself missing, or a lookup that fails for another
    // reason, goes on to the package validator, which reports it.
    if (lstatPath(chosen) && !lstatPath(atmosphere) && errno == ENOENT)
        throw TranslationPackageError(TranslationPackageError::Case::missingAtmosphere);
    return TranslationPackageValidator::atmosphereDirectory(folder);
}

void checkAtmospherePackage(const QString& folder) {
    (void)atmosphereFolder(folder);
}

AgentBridgeRequest decodeCommand(const QByteArray& line) {
    // The JSON reader takes a NUL byte for the end of its input, which would make "{...}\0anything"
    // one request; the line must be one JSON value and nothing else.
    if (line.contains('\0'))
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    Json document;
    try {
        document = json::parse(line);
    } catch (const std::exception&) {
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    }
    // The method name is judged before the full decoding, so an unknown method is reported as
    // unsupported even when other fields are missing or wrong. A method that is not text falls
    // through and is refused as malformed.
    if (document.is_object()) {
        const auto method = document.find("method");
        if (method != document.end() && method->is_string() &&
            !fromRawValue<AgentBridgeMethod>(QString::fromStdString(method->get<std::string>())))
            refuse(Code::unsupported, "Unsupported method. Run Kestrune --agent capabilities.");
    }
    AgentBridgeRequest request;
    try {
        request = AgentBridgeRequest::fromJson(document);
    } catch (const std::exception&) {
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    }
    // The decoded form may still carry another version or an ID that is not a UUID, so both are
    // checked here.
    if (request.v != 1 || !isUuidText(request.id))
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    // Stands outside the try block so that a refusal of the path keeps its own message and does
    // not become the general malformed one.
    request.params.resolvePath();
    return request;
}

QString validateDestination(const QString& destination) {
    if (!destination.startsWith(QLatin1Char('/')) || destination.contains(QChar(u'\0')) ||
        destination.contains(QLatin1String("//")))
        refuse(Code::badRequest, "Switch destination must be an absolute path.");
    // Whole pieces are compared, so "/a/../b" is refused while a name such as "a..b" passes.
    for (const QString& piece : destination.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            refuse(Code::badRequest, "Switch destination contains traversal or is not a file path.");
    }
    // The root is the only path that may end in a slash. It also has no pieces, so the loop above
    // lets it through.
    if (destination != QLatin1String("/") && destination.endsWith(QLatin1Char('/')))
        refuse(Code::badRequest, "Switch destination contains traversal or is not a file path.");
    return destination;
}

QMap<QString, AgentSourceFingerprint> treeFingerprints(const QString& root, std::stop_token token) {
    QMap<QString, AgentSourceFingerprint> entries;
    bool incomplete = false;
    // Links are never followed, so no entry can lead outside the root.
    walk(root, root, QString(), entries, incomplete, token);
    // A partial map must not leave this function: items missing from it would never be compared
    // again by sourceIsUnchanged.
    if (incomplete)
        refuse(Code::sourceChanged, "Transfer source cannot be completely enumerated.");
    return entries;
}

AgentTransferRequest decodeTransferCommand(const AgentBridgeRequest& request, std::stop_token token,
                                           const PackageCheck& packageCheck) {
    const auto method = request.method;
    const AgentBridgeParameters& params = request.params;
    // This also guards the dereferences of source, kind and destination below.
    if ((method != AgentBridgeMethod::transferPlan && method != AgentBridgeMethod::transferCommit &&
         method != AgentBridgeMethod::transferEnqueue) ||
        !params.source || !params.kind || !params.destination)
        refuse(Code::badRequest, "Transfer requests require source, kind, and destination.");
    const QString& source = *params.source;
    const QString& destination = *params.destination;
    if (!source.startsWith(QLatin1Char('/')) || source.contains(QChar(u'\0')) ||
        !destination.startsWith(QLatin1Char('/')) || destination.contains(QChar(u'\0')) ||
        destination.contains(QLatin1String("//")))
        refuse(Code::badRequest, "Transfer paths must be absolute.");
    const QStringList pieces = destination.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            refuse(Code::badRequest, "Transfer destination contains traversal or is not canonical.");
    }
    // Only LayeredFS may name the root, because a file or folder destination has to end in the
    // name of the item.
    if (destination == QLatin1String("/")) {
        if (*params.kind != AgentTransferKind::layeredfs)
            refuse(Code::badRequest, "File destination must include the source filename.");
    } else if (destination.endsWith(QLatin1Char('/'))) {
        refuse(Code::badRequest, "Transfer destination contains traversal or is not canonical.");
    }
    if (*params.kind == AgentTransferKind::layeredfs && destination != QLatin1String("/"))
        refuse(Code::badRequest, "LayeredFS destination must be /.");
    if (*params.kind != AgentTransferKind::layeredfs) {
        // With a storage ID, "/game.nsp" is enough; without one, at least two pieces are needed,
        // as in "/switch/game.nsp". The size is tested first because last() needs a list that is
        // not empty.
        const qsizetype needed = params.storageID ? 1 : 2;
        if (pieces.size() < needed || pieces.last() != lastComponent(source))
            refuse(Code::badRequest, "File destination must include the source filename.");
    }
    // A plan counts as confirmed because decode refuses a request without confirmation. The other
    // two methods must carry confirm themselves.
    const bool confirm = method == AgentBridgeMethod::transferPlan || params.confirm.value_or(false);
    // Whatever the method was, the request is rebuilt as "transfer.enqueue", the one name decode
    // accepts, so both forms pass the same checks. The storage ID is not part of this form; only
    // its presence is passed on, as allowStorageRoot.
    const Json legacy = {{"v", 1},
                         {"id", request.id.toStdString()},
                         {"method", "transfer.enqueue"},
                         {"params",
                          {{"source", source.toStdString()},
                           {"kind", rawValue(*params.kind).toStdString()},
                           {"destination", destination.toStdString()},
                           {"confirm", confirm}}}};
    try {
        // A refusal or a cancellation from here is passed on unchanged, so the caller sees its
        // real cause; other exceptions become a malformed request.
        return decode(json::serialize(legacy), params.storageID.has_value(), token, packageCheck);
    } catch (const AgentIPCError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        refuse(Code::badRequest, "Malformed transfer request.");
    }
}

AgentTransferRequest decode(const QByteArray& bytes, bool allowStorageRoot, std::stop_token token,
                            const PackageCheck& packageCheck) {
    QString id;
    QString source;
    QString destination;
    std::optional<AgentTransferKind> kind;
    qint64 version = 0;
    QString method;
    bool confirm = false;
    // The block covers parsing only, which is why the values are declared outside it. A missing
    // confirm therefore counts as malformed, while a false one is refused further down with
    // another message.
    try {
        const Json document = json::parse(bytes);
        const json::ObjectReader reader(document, QString());
        version = reader.int64("v");
        id = reader.string("id");
        method = reader.string("method");
        const json::ObjectReader params(reader.required("params"), reader.pathOf("params"));
        source = params.string("source");
        kind = fromRawValue<AgentTransferKind>(params.string("kind"));
        destination = params.string("destination");
        confirm = params.boolean("confirm");
    } catch (const std::exception&) {
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    }
    // An unknown kind does not throw while parsing; it leaves this empty, and the code below
    // dereferences it.
    if (!kind)
        refuse(Code::badRequest, "Malformed agent-v1 request.");
    if (version != 1 || !isUuidText(id) || method != QLatin1String("transfer.enqueue") || !confirm)
        refuse(Code::badRequest, "Unsupported or invalid agent-v1 request.");

    // The system calls end a path at a NUL byte, so a source containing one could be checked as
    // one path and opened as another.
    if (source.contains(QChar(u'\0')) || !source.startsWith(QLatin1Char('/')))
        refuse(Code::badRequest, "Source must be an absolute canonical path.");
    // cleanPath works on the text alone, so "/r/Tree/../game.nsp" becomes "/r/game.nsp".
    // canonicalFilePath then asks the file system and follows links. If the two differ, a link
    // lies somewhere on the path and the source is refused.
    const QString standardized = QDir::cleanPath(source);
    QString resolved = QFileInfo(standardized).canonicalFilePath();
    if (resolved.isEmpty()) {
        // Gone, or a dangling link: a link is never canonical; a missing item is a changed source.
        const auto info = lstatPath(standardized);
        if (info && S_ISLNK(info->st_mode))
            refuse(Code::badRequest, "Source must be an absolute canonical path.");
        resolved = standardized;
    }
    if (resolved != standardized)
        refuse(Code::badRequest, "Source must be an absolute canonical path.");
    const auto sourceInfo = lstatPath(resolved);
    if (!sourceInfo)
        refuse(Code::sourceChanged, "Source no longer exists or is unreadable.");
    const bool isFolder = S_ISDIR(sourceInfo->st_mode);
    const bool isRegularFile = S_ISREG(sourceInfo->st_mode);

    const QString checked = validateDestination(destination);
    if (*kind == AgentTransferKind::layeredfs) {
        if (!isFolder || checked != QLatin1String("/"))
            refuse(Code::badRequest, "LayeredFS requires a directory source and destination=/.");
        try {
            packageCheck(resolved);
        } catch (const std::exception& error) {
            throw AgentIPCError(Code::invalidPackage, describeError(error));
        }
    } else {
        const QStringList pieces = checked.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // A link cannot get this far, so the type seen here is that of the item itself. The kind
        // must agree with it: a file needs a regular file, a folder needs a directory.
        const bool rightType = *kind == AgentTransferKind::file ? isRegularFile : isFolder;
        // The test for "/" comes before last(), which would otherwise be called on an empty list.
        if (!rightType || checked == QLatin1String("/") || (!allowStorageRoot && pieces.size() < 2) ||
            pieces.last() != lastComponent(resolved))
            refuse(Code::badRequest,
                   "File destination must include the unchanged filename in a non-root folder.");
    }
    // Recorded before the walk, so an item added to or removed from the source folder during the
    // walk changes its modification time and shows as a mismatch later.
    const auto fingerprint = AgentSourceFingerprint::at(resolved);
    if (!fingerprint)
        refuse(Code::sourceChanged, "Source changed during validation.");
    AgentTransferRequest request;
    request.id = id;
    request.source = resolved;
    request.kind = *kind;
    request.destination = checked;
    request.sourceFingerprint = *fingerprint;
    // LayeredFS sources are walked as well as plain folders. This can take long, which is why the
    // token is passed on.
    if (*kind != AgentTransferKind::file)
        request.treeFingerprints = treeFingerprints(resolved, token);
    return request;
}

} // namespace AgentRequestValidator

} // namespace kestrune
