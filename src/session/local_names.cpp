#include "session/local_names.h"

#include "base/file_system.h"
#include "base/local_file.h"
#include "base/local_file_fingerprint.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <cerrno>
#include <sys/stat.h>

namespace kestrune::localnames {

namespace {

// Linux file names are at most 255 bytes.
constexpr qsizetype maximumNameBytes = 255;
// An extension longer than this is not worth keeping at the cost of the name itself.
constexpr qsizetype maximumKeptExtensionBytes = 64;

qsizetype byteLength(const QString& text) {
    return fs::encodedPath(text).size();
}

// The longest run of whole leading characters (grapheme clusters) that fits in the byte count.
QString leadingCharacters(const QString& text, qsizetype maximumBytes) {
    if (byteLength(text) <= maximumBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype fitting = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary > 0; boundary = finder.toNextBoundary()) {
        if (byteLength(text.left(boundary)) > maximumBytes)
            break;
        fitting = boundary;
    }
    if (fitting == 0) {
        // Not even the first cluster fits (a letter under hundreds of marks): whole code points,
        // since an empty name would be the folder itself.
        for (qsizetype end = 0; end < text.size();) {
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
            if (byteLength(text.left(end)) > maximumBytes)
                break;
            fitting = end;
        }
    }
    return text.left(fitting);
}

// base + tail within the limit, cutting the base; the tail is kept whole when it is short.
QString fitted(const QString& base, const QString& tail) {
    const qsizetype tailBytes = byteLength(tail);
    if (tailBytes > maximumKeptExtensionBytes + 16)
        return leadingCharacters(base + tail, maximumNameBytes);
    return leadingCharacters(base, maximumNameBytes - tailBytes) + tail;
}

// The name without its last extension, and the extension; a leading dot starts no extension.
std::pair<QString, QString> splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

bool isReplacedInNames(char32_t scalar) {
    if (scalar == U'/' || scalar == U':')
        return true;
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString fitName(const QString& name) {
    if (byteLength(name) <= maximumNameBytes)
        return name;
    const auto [base, extension] = splitExtension(name);
    if (extension.isEmpty() || byteLength(extension) >= maximumKeptExtensionBytes)
        return leadingCharacters(name, maximumNameBytes);
    return fitted(base, QLatin1Char('.') + extension);
}

} // namespace

QString safeDownloadName(const QString& name, const QString& fallback) {
    QString replaced;
    replaced.reserve(name.size());
    for (const char32_t scalar : name.toUcs4()) {
        if (isReplacedInNames(scalar))
            replaced += QLatin1Char('_');
        else
            replaced += QString::fromUcs4(&scalar, 1);
    }
    const QString trimmed = replaced.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return fallback;
    return fitName(trimmed);
}

QString nameWithTail(const QString& base, const QString& tail) {
    return fitted(base, tail);
}

QString uniqueLocalDestination(const QString& candidate, QSet<QString>& reservedPaths) {
    const auto isFree = [&](const QString& path) {
        const QString standardized = LocalFileFingerprint::standardizedPath(path);
        return !reservedPaths.contains(standardized) && !fs::itemExists(standardized);
    };
    const auto reserve = [&](const QString& path) {
        reservedPaths.insert(LocalFileFingerprint::standardizedPath(path));
        return path;
    };
    if (isFree(candidate))
        return reserve(candidate);

    const QFileInfo info(candidate);
    const QString folder = info.path() + QLatin1Char('/');
    const QString lastComponent = info.fileName();
    const auto [base, extension] = splitExtension(lastComponent);
    for (int number = 2; number <= 10000; ++number) {
        QString tail = QStringLiteral(" (") + QString::number(number) + QLatin1Char(')');
        if (!extension.isEmpty())
            tail += QLatin1Char('.') + extension;
        const QString path = folder + fitted(base, tail);
        if (isFree(path))
            return reserve(path);
    }
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-');
    return reserve(folder + leadingCharacters(prefix + lastComponent, maximumNameBytes));
}

void createDirectoryExclusively(const QString& path) {
    // The user's folder: mkdir narrows 0777 by the umask, as for any folder they create.
    if (::mkdir(fs::encodedPath(path).constData(), 0777) != 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, errno);
}

} // namespace kestrune::localnames
