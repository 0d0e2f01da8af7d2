/*
 * Turns chosen file paths into an install request and derives groups, total size and name clashes
 * from it. The path runs from make, which filters the storages and checks each file on disk, to
 * classify, which reads kind, title ID and group key from the bare file name. Those results are
 * stored in each LocalPackage, and groups later buckets the packages by the stored key without
 * classifying again. One title-ID expression serves both classify and normalizedGroupKey, so what
 * counts as an ID in one is what the other strips. The first bad item makes make throw, so a
 * caller gets a complete request or none.
 */
#include "packages/package_install_request.h"

#include "base/file_system.h"
#include "base/localization.h"
#include "base/name_collation.h"
#include "base/package_file_types.h"
#include "mtp/dbi_storage_role.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace kestrune {

namespace {

// The title-ID pattern of both the classifier and the group key.
const QString titleIDPattern = QStringLiteral("(?i)(?<![0-9a-f])[0-9a-f]{16}(?![0-9a-f])");

// ICU's meaning: \b and \w count the underscore as a word character, \s and \d are Unicode.
QRegularExpression pattern(const QString& text) {
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

// The lookarounds demand that no further hexadecimal digit touches the 16, so a run of 17 gives no
// match at all: every 16-digit slice of it has a digit as neighbour. The expression is compiled on
// first use and the returned reference stays valid for later calls.
const QRegularExpression& titleIDExpression() {
    static const QRegularExpression expression = pattern(titleIDPattern);
    return expression;
}

QString stemOf(const QString& fileName) {
    const QString extension = pathExtension(fileName);
    // The extra 1 is the dot: "Disc.nsz" has 8 characters and a 3-character extension, so the left
    // 4, "Disc", remain.
    return extension.isEmpty() ? fileName : fileName.left(fileName.size() - extension.size() - 1);
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

QString packageKindLabel(SwitchPackageKind kind) {
    switch (kind) {
    case SwitchPackageKind::base:
        return localized("Base game");
    case SwitchPackageKind::update:
        return localized("Update");
    case SwitchPackageKind::dlc:
        return localized("DLC");
    // Leaves the switch instead of returning, so a value outside the enumerators ends at the same
    // label as unknown.
    case SwitchPackageKind::unknown:
        break;
    }
    return localized("Unclassified");
}

QString LocalPackage::fileName() const {
    return lastComponent(path);
}

// --- Errors ---

PackageValidationError::PackageValidationError(Case errorCase, QString fileName)
    : case_(errorCase)
    , fileName_(std::move(fileName)) {}

PackageValidationError PackageValidationError::unsupportedFile(QString fileName) {
    return {Case::unsupportedFile, std::move(fileName)};
}

PackageValidationError PackageValidationError::noDestination() {
    return {Case::noDestination, {}};
}

QString PackageValidationError::englishDescription() const {
    if (case_ == Case::noDestination)
        return QStringLiteral("DBI did not expose a writable install destination.");
    return fillTemplate(QStringLiteral("Unsupported or unreadable package: %1"), {fileName_});
}

QString PackageValidationError::errorDescription() const {
    if (case_ == Case::noDestination)
        return localized("DBI did not expose a writable install destination.");
    return localizedFormat("Unsupported or unreadable package: %1").arg(fileName_);
}

// --- Building ---

bool PackageInstallRequest::isSuitableDestination(const MTPStorage& storage) {
    // The role by the storage's name as DBI gives it, whatever profile the device reported.
    return storage.accessCapability == 0 &&
           DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::installer;
}

PackageInstallRequest PackageInstallRequest::make(const QStringList& paths,
                                                  const QList<MTPStorage>& storages) {
    PackageInstallRequest request;
    // The filter keeps the given order. A request may end up with several destinations; choosing
    // one is left to the caller.
    for (const MTPStorage& storage : storages)
        if (isSuitableDestination(storage))
            request.destinations.append(storage);
    if (request.destinations.isEmpty())
        throw PackageValidationError::noDestination();

    for (const QString& path : paths) {
        // cleanPath drops a trailing slash. Without it, a folder given as "Folder.nsp/" would have
        // an empty last component, and the refusal would name nothing.
        const QString name = lastComponent(QDir::cleanPath(path));
        // The entry itself: a symbolic link is refused like any other item that is not a file.
        struct stat status {};
        // lstat does not follow a link, so S_ISREG below is false for a symbolic link even when
        // its target is a regular file. The encoded path is a temporary that lives until the call
        // has returned, which keeps constData valid. A missing file fails here, before its
        // extension is judged.
        if (::lstat(fs::encodedPath(path).constData(), &status) != 0)
            throw FileSystemError(QStringLiteral("lstat"), path, errno);
        if (!S_ISREG(status.st_mode) || !SwitchPackageFormat::fromFileName(name))
            throw PackageValidationError::unsupportedFile(name);
        // Kind, title ID and group key come from one call, so they agree with each other for the
        // package's whole life.
        const Classification classification = classify(name);
        LocalPackage package;
        package.path = path;
        package.size = quint64(status.st_size);
        package.kind = classification.kind;
        package.titleID = classification.titleID;
        package.groupKey = classification.groupKey;
        package.sourceFingerprint = LocalFileFingerprint::read(path);
        request.packages.append(std::move(package));
    }
    // The id is set last, on success. binding and presentNames are left empty here.
    request.id = QUuid::createUuid();
    return request;
}

// --- Classification ---

std::optional<QString> PackageInstallRequest::firstTitleID(const QString& text) {
    const QRegularExpressionMatch match = titleIDExpression().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Upper-casing makes IDs comparable as text: "0100abcd12340800" and "0100ABCD12340800" give
    // the same result.
    return match.captured(0).toUpper();
}

QString PackageInstallRequest::normalizedGroupKey(const QString& text) {
    // The expressions run in this order, and it matters. Kind words go before punctuation because
    // "add-on" must still have its hyphen to match. Title IDs go first, as whole runs. Turning
    // punctuation into spaces earlier would also free words joined by underscores: "super_game"
    // keeps "game" now, but would lose it then.
    static const QList<QRegularExpression> removed{
        titleIDExpression(),
        pattern(QStringLiteral("(?i)\\b(base|game|update|upd|patch|dlc|addon|add-on)\\b")),
        pattern(QStringLiteral("(?i)\\bv\\d+\\b")),
        pattern(QStringLiteral("[\\[\\]\\(\\){}._\\-]+")),
    };
    const QString lower = text.toLower();
    QString reduced = lower;
    for (const QRegularExpression& expression : removed)
        reduced.replace(expression, QStringLiteral(" "));
    // Each removal left a space, so runs of them are collapsed: "super game v2 (update)" is
    // reduced to "super".
    const QString joined =
        reduced.split(pattern(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // A name made of nothing but removed parts would give an empty key and throw unrelated files
    // into one group. "game-update" therefore keeps its full lower-cased text as key.
    return joined.isEmpty() ? lower : joined;
}

PackageInstallRequest::Classification PackageInstallRequest::classify(const QString& fileName) {
    // These three expressions list their separators instead of using \b, so an underscore does end
    // a word here: "super_game_" matches "game". "updates" does not match, because the "s" is no
    // separator. They have no case flag and rely on being given lower-cased text.
    static const QRegularExpression updateWords =
        pattern(QStringLiteral("(^|[\\s._\\-\\[\\(])(update|upd|patch)([\\s._\\-\\]\\)]|$)"));
    static const QRegularExpression dlcWords =
        pattern(QStringLiteral("(^|[\\s._\\-\\[\\(])(dlc|addon|add-on)([\\s._\\-\\]\\)]|$)"));
    static const QRegularExpression baseWords =
        pattern(QStringLiteral("(^|[\\s._\\-\\[\\(])(base|game)([\\s._\\-\\]\\)]|$)"));

    const QString stem = stemOf(fileName);
    Classification result;
    result.titleID = firstTitleID(stem);
    if (result.titleID) {
        // The pattern guarantees 16 hexadecimal digits, which always fit 64 bits, so the
        // conversion needs no success flag.
        const quint64 number = result.titleID->toULongLong(nullptr, 16);
        // The low 13 bits tell members of a family apart. For 0100ABCD12340800 they are 0x800, an
        // update; for 0100ABCD12341001 they are 0x1001, a DLC; 0x400 fits no range and stays
        // unknown.
        const quint64 low = number & 0x1FFF;
        if (low == 0)
            result.kind = SwitchPackageKind::base;
        else if (low == 0x800)
            result.kind = SwitchPackageKind::update;
        else if (low >= 0x1000)
            result.kind = SwitchPackageKind::dlc;
        else
            result.kind = SwitchPackageKind::unknown;
        // Clearing the same 13 bits gives the family key: 0100ABCD12341001 becomes
        // 0100ABCD12340000. The width of 16 with "0" as fill keeps the leading zero, which number
        // formatting would otherwise drop.
        result.groupKey =
            QStringLiteral("%1").arg(number & ~quint64(0x1FFF), 16, 16, QLatin1Char('0')).toUpper();
        return result;
    }
    const QString lower = stem.toLower();
    const QString extension = pathExtension(fileName).toLower();
    // The order settles names with several keywords: "game-update" is an update because the update
    // words are tried before the base words. The extension is consulted last, so "Disc DLC.xci" is
    // a DLC.
    if (updateWords.match(lower).hasMatch())
        result.kind = SwitchPackageKind::update;
    else if (dlcWords.match(lower).hasMatch())
        result.kind = SwitchPackageKind::dlc;
    else if (baseWords.match(lower).hasMatch())
        result.kind = SwitchPackageKind::base;
    else if (extension == QLatin1String("xci") || extension == QLatin1String("xcz"))
        result.kind = SwitchPackageKind::base;
    else
        result.kind = SwitchPackageKind::unknown;
    result.groupKey = normalizedGroupKey(stem);
    return result;
}

// --- Derived values ---

QList<SwitchPackageGroup> PackageInstallRequest::groups() const {
    QList<SwitchPackageGroup> result;
    // Maps a group key to its index in result. An index stays right when append moves the list's
    // storage, where a pointer to a group would not.
    QHash<QString, qsizetype> positions;
    for (const LocalPackage& package : packages) {
        auto found = positions.constFind(package.groupKey);
        if (found == positions.cend()) {
            SwitchPackageGroup group;
            group.key = package.groupKey;
            if (package.titleID) {
                // The first file chosen names the group, with its own ID and not the family key. A
                // family whose first file is an update shows the update's ID.
                group.displayName = *package.titleID;
            } else {
                const QString stem = stemOf(package.fileName());
                const QString normalized = normalizedGroupKey(stem);
                group.displayName = normalized.isEmpty() ? stem : normalized;
            }
            // The size is taken before the append below, so it is the index the new group is about
            // to get.
            found = positions.insert(package.groupKey, result.size());
            result.append(std::move(group));
        }
        result[*found].packages.append(package);
    }
    const QCollator collator = nameCollator();
    // Stable sorting keeps packages of equal kind and equally ranked names in the order they were
    // chosen.
    for (SwitchPackageGroup& group : result)
        std::stable_sort(group.packages.begin(), group.packages.end(),
                         [&](const LocalPackage& a, const LocalPackage& b) {
                             if (a.kind != b.kind)
                                 return a.kind < b.kind;
                             return compareNames(collator, a.fileName(), b.fileName()) < 0;
                         });
    // Reordering the groups makes the indices in positions stale, so this must come after the last
    // lookup.
    std::stable_sort(result.begin(), result.end(),
                     [&](const SwitchPackageGroup& a, const SwitchPackageGroup& b) {
                         return compareNames(collator, a.displayName, b.displayName) < 0;
                     });
    return result;
}

quint64 PackageInstallRequest::totalSize() const {
    quint64 total = 0;
    for (const LocalPackage& package : packages)
        total += package.size;
    return total;
}

QList<LocalPackage> PackageInstallRequest::alreadyPresent(quint32 storageID) const {
    // A storage without an entry gives the same empty list as one without clashes, so an empty
    // result does not prove that the names are free.
    const auto names = presentNames.constFind(storageID);
    if (names == presentNames.cend())
        return {};
    QList<LocalPackage> present;
    // The stored names are case-folded already, so only the local name is folded here; both sides
    // must be folded the same way to meet.
    for (const LocalPackage& package : packages)
        if (names->contains(package.fileName().toCaseFolded()))
            present.append(package);
    return present;
}

} // namespace kestrune
