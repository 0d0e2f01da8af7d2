#include "browser/file_row.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "browser/browser_presentation_rules.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace kestrune {

QString BrowserByteCount::text(quint64 bytes, const QLocale& locale) {
    return TransferEstimateText::byteCount(bytes, locale);
}

namespace FileRowPresentation {

std::optional<QDateTime> displayDate(const MTPObject& object) {
    if (std::optional<QDateTime> captured = BrowserPresentationRules::filenameDate(object.name))
        return captured;
    return object.modifiedAt;
}

QString sizeText(const MTPObject& object, const QLocale& locale) {
    if (object.isFolder())
        return QStringLiteral("\u2014");
    return BrowserByteCount::text(object.size, locale);
}

QString dateText(const MTPObject& object) {
    const std::optional<QDateTime> date = displayDate(object);
    return date ? DateText::string(date) : QString();
}

QString symbol(const MTPObject& object) {
    return object.isFolder() ? QStringLiteral("folder.fill") : BrowserFilePresentation::icon(object.name);
}

QStringList headerTitles(bool showsGameTitle, bool showsModifiedDate) {
    QStringList titles{localized("Name")};
    if (showsGameTitle)
        titles.append(localized("Game Title"));
    titles.append(localized("Size"));
    if (showsModifiedDate)
        titles.append(localized("Date"));
    for (QString& title : titles)
        title = title.toUpper();
    return titles;
}

QString accessibleText(const MTPObject& object, const std::optional<QString>& subtitle,
                       const QLocale& locale) {
    QStringList parts{object.name};
    if (subtitle && !subtitle->isEmpty())
        parts.append(*subtitle);
    parts.append(sizeText(object, locale));
    const QString date = dateText(object);
    if (!date.isEmpty())
        parts.append(date);
    return parts.join(QStringLiteral(", "));
}

} // namespace FileRowPresentation

QPixmap browserSymbol(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio) {
    static const QHash<QString, QString> nearest{
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("doc.fill"), QStringLiteral("doc")},
        {QStringLiteral("doc.zipper"), QStringLiteral("doc")},
        {QStringLiteral("photo.fill"), QStringLiteral("photo")},
        {QStringLiteral("film.fill"), QStringLiteral("film")},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("gamecontroller")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("gearshape")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("arrow.down.doc.fill"), QStringLiteral("square.and.arrow.down")},
        {QStringLiteral("lock.fill"), QStringLiteral("xmark.circle")},
    };
    QString name = symbol;
    if (SymbolIcons::iconName(name).isEmpty())
        name = nearest.value(name, QStringLiteral("doc"));
    return SymbolIcons::tinted(name, size, colour, devicePixelRatio);
}

namespace {

class AppearanceFollower : public QObject {
public:
    AppearanceFollower(QWidget* widget, std::function<void()> apply)
        : QObject(widget)
        , apply_(std::move(apply)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && !applying_) {
            applying_ = true;
            apply_();
            applying_ = false;
        }
        return false;
    }

private:
    std::function<void()> apply_;
    bool applying_ = false;
};

} // namespace

void followAppearance(QWidget* widget, std::function<void()> apply) {
    apply();
    new AppearanceFollower(widget, std::move(apply));
}

void paintThumbnailBox(QPainter& painter, const QRectF& rect, const ThumbnailBox& box,
                       const QWidget* widget) {
    const bool folder = box.object->isFolder();
    const QColor accent = MTPTheme::link().resolved(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, box.cornerRadius, box.cornerRadius);
    painter.setClipPath(shape);
    QColor fill = folder ? accent : MTPTheme::card().resolved(widget);
    if (folder)
        fill.setAlphaF(0.10);
    painter.fillPath(shape, fill);
    const bool hasImage = box.image && !box.image->isNull();
    if (!hasImage || box.imageOpacity < 1) {
        const QColor tint = folder ? accent : MTPTheme::secondaryText().resolved(widget);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QPixmap pixmap =
            browserSymbol(FileRowPresentation::symbol(*box.object), box.symbolSize, tint, ratio);
        QRectF target(QPointF(), QSizeF(box.symbolSize, box.symbolSize));
        target.moveCenter(rect.center());
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    }
    if (hasImage) {
        // Fill the box, keep the aspect ratio, crop what sticks out; fading in over the symbol.
        painter.setOpacity(painter.opacity() * box.imageOpacity);
        const QSizeF scaled = QSizeF(box.image->size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(rect.center());
        painter.drawImage(target, *box.image);
    }
    painter.restore();
}

void paintCopyProgress(QPainter& painter, const QRectF& box, double fraction, qreal barHeight,
                       const QWidget* widget) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor veil = MTPTheme::card().resolved(widget);
    veil.setAlphaF(0.55);
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    painter.fillPath(shape, veil);
    const qreal margin = std::max<qreal>(3, barHeight);
    const QRectF track(box.left() + margin, box.bottom() - margin - barHeight, box.width() - 2 * margin,
                       barHeight);
    QColor trackColour = MTPTheme::secondaryText().resolved(widget);
    trackColour.setAlphaF(0.30);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, barHeight / 2, barHeight / 2);
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped > 0) {
        QRectF filled = track;
        filled.setWidth(std::max(barHeight, track.width() * clamped));
        painter.setBrush(MTPTheme::link().resolved(widget));
        painter.drawRoundedRect(filled, barHeight / 2, barHeight / 2);
    }
    painter.restore();
}

namespace {

QFont tabular(QFont font) {
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont dateFont() {
    return tabular(interfaceFont(10, QFont::Medium));
}

// 145 points hold a short date and time in Victor Mono; a wider fallback face or a long locale
// format gets the room it needs rather than a cut date.
int dateColumnWidth() {
    // Written in the interface language's locale each time: its short form may be wider.
    const QString sample = DateText::string(QDateTime(QDate(2025, 12, 28), QTime(23, 59, 59)));
    return std::max(FileRowPresentation::dateWidth, QFontMetrics(dateFont()).horizontalAdvance(sample) + 2);
}

} // namespace

FileRowPresentation::Columns FileRowPresentation::columns(const QRect& rect, bool showsGameTitle,
                                                          bool showsModifiedDate) {
    const QRect line = rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    Columns out;
    int right = line.right() + 1;
    if (showsModifiedDate) {
        const int width = dateColumnWidth();
        out.date = QRect(right - width, line.top(), width, line.height());
        right = out.date.left() - columnSpacing;
    }
    out.size = QRect(right - sizeWidth, line.top(), sizeWidth, line.height());
    right = out.size.left() - columnSpacing;
    if (showsGameTitle) {
        // The name keeps at least a little room on narrow windows.
        const int width = std::max(0, std::min(gameTitleWidth, (right - line.left()) / 2));
        out.gameTitle = QRect(right - width, line.top(), width, line.height());
        right = out.gameTitle.left() - columnSpacing;
    }
    out.name = QRect(line.left(), line.top(), std::max(0, right - line.left()), line.height());
    return out;
}

void paintFileRow(QPainter& painter, const QRect& rect, const FileRowContent& row, const QWidget* widget) {
    using namespace FileRowPresentation;
    const MTPObject& object = *row.object;
    const Columns at = columns(rect, row.showsGameTitle, row.showsModifiedDate);
    const QColor primary = MTPTheme::primaryText().resolved(widget);
    const QColor secondary = MTPTheme::secondaryText().resolved(widget);
    const QLocale locale = widget ? widget->locale() : QLocale();

    const QRectF box(at.name.left(), at.name.center().y() - iconBox / 2.0 + 0.5, iconBox, iconBox);
    const bool hasImage = row.thumbnail && !row.thumbnail->isNull();
    paintThumbnailBox(painter, box,
                      {&object, hasImage ? row.thumbnail : nullptr, row.thumbnailOpacity, 7, 15}, widget);
    if (hasImage) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(MTPTheme::imageOutline().resolved(widget), 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.restore();
    }
    if (row.copyProgress)
        paintCopyProgress(painter, box, *row.copyProgress, 4, widget);

    painter.save();
    const QFont nameFont = interfaceFont(13);
    painter.setFont(nameFont);
    painter.setPen(primary);
    const QRect nameRect = at.name.adjusted(iconBox + 10, 0, 0, 0);
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(nameFont).elidedText(object.name, Qt::ElideMiddle, nameRect.width()));
    painter.setPen(secondary);
    if (row.showsGameTitle && row.subtitle) {
        const QFont font = interfaceFont(12, QFont::Medium);
        painter.setFont(font);
        painter.drawText(at.gameTitle, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(*row.subtitle, Qt::ElideRight, at.gameTitle.width()));
    }
    painter.setFont(tabular(interfaceFont(11, QFont::Medium)));
    painter.drawText(at.size, Qt::AlignVCenter | Qt::AlignRight, sizeText(object, locale));
    if (row.showsModifiedDate) {
        painter.setFont(dateFont());
        painter.drawText(at.date, Qt::AlignVCenter | Qt::AlignRight, dateText(object));
    }
    painter.restore();
}

void paintFileListHeader(QPainter& painter, const QRect& rect, const QRect& columnsRect, bool showsGameTitle,
                         bool showsModifiedDate, const QWidget* widget) {
    using namespace FileRowPresentation;
    QColor background = MTPTheme::card().resolved(widget);
    background.setAlphaF(0.35);
    painter.fillRect(rect, background);
    const Columns at = columns(columnsRect, showsGameTitle, showsModifiedDate);
    const QStringList titles = headerTitles(showsGameTitle, showsModifiedDate);
    painter.save();
    painter.setFont(interfaceFont(10, QFont::Medium));
    painter.setPen(MTPTheme::tertiaryText().resolved(widget));
    int index = 0;
    painter.drawText(at.name, Qt::AlignVCenter | Qt::AlignLeft, titles.at(index++));
    if (showsGameTitle)
        painter.drawText(at.gameTitle, Qt::AlignVCenter | Qt::AlignLeft, titles.at(index++));
    painter.drawText(at.size, Qt::AlignVCenter | Qt::AlignRight, titles.at(index++));
    if (showsModifiedDate)
        painter.drawText(at.date, Qt::AlignVCenter | Qt::AlignRight, titles.at(index++));
    painter.restore();
}

} // namespace kestrune
