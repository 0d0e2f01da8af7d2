#include "preview/preview_item.h"

#include "base/localization.h"
#include "browser/browser_presentation_rules.h"

#include <QImageReader>
#include <QStringList>

namespace kestrune {

namespace {

const QStringList imageExtensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                  QStringLiteral("heic"), QStringLiteral("gif")};
const QStringList videoExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};

// The text after the last dot, as written; empty without a dot.
QString extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

std::optional<QDateTime> PreviewItem::date() const {
    if (std::optional<QDateTime> captured = BrowserPresentationRules::filenameDate(object.name))
        return captured;
    return object.createdAt ? object.createdAt : object.modifiedAt;
}

QString PreviewItem::dateLabelKey() const {
    if (object.createdAt || BrowserPresentationRules::filenameDate(object.name))
        return QStringLiteral(QT_TRID_NOOP("Created"));
    if (object.modifiedAt)
        return QStringLiteral(QT_TRID_NOOP("Modified"));
    return QStringLiteral(QT_TRID_NOOP("Date"));
}

QString PreviewItem::fileType() const {
    const QString type = extension(object.name);
    return type.isEmpty() ? localized("File") : type.toUpper();
}

std::optional<PreviewPixelSize> PreviewItem::readPixelSize(const MTPObject& object, const QString& path) {
    if (!isPreviewableImage(object))
        return std::nullopt;
    QImageReader reader(path);
    // The size as stored: a sideways photo with an orientation tag keeps its stored dimensions.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    return PreviewPixelSize{size.width(), size.height()};
}

bool isPreviewableImage(const MTPObject& object) {
    return imageExtensions.contains(extension(object.name).toLower());
}

bool isPreviewableVideo(const MTPObject& object) {
    return videoExtensions.contains(extension(object.name).toLower());
}

} // namespace kestrune
