#include "preview/preview_sheet_rules.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <cmath>

namespace kestrune::PreviewSheetRules {

namespace {

double bySize(AppTextSize size, double compact, double standard, double large) {
    switch (size) {
    case AppTextSize::compact:
        return compact;
    case AppTextSize::large:
        return large;
    case AppTextSize::defaultSize:
        break;
    }
    return standard;
}

} // namespace

bool showsFilmstrip(qsizetype navigationCount) {
    return navigationCount > 1;
}

SheetSubject sheetSubject(const PreviewItem& shown, std::optional<quint32> requestedID,
                          const QList<MTPObject>& navigationObjects) {
    if (requestedID && *requestedID != shown.object.id) {
        for (const MTPObject& object : navigationObjects)
            if (object.id == *requestedID)
                return {object, std::nullopt};
    }
    return {shown.object, shown};
}

std::optional<QString> positionText(const std::optional<PreviewPosition>& position) {
    if (!position)
        return std::nullopt;
    return localizedFormat("%1 of %2")
        .arg(QString::number(position->index + 1))
        .arg(QString::number(position->count))
        .toString();
}

QString dimensionsText(PreviewPixelSize size) {
    return QStringLiteral("%1 \u00d7 %2").arg(size.width).arg(size.height);
}

std::array<MetadataColumn, 3> metadataColumns(const PreviewItem& item) {
    const QLocale locale = AppLanguage::current().resolved().locale();
    MetadataColumn kind = item.pixelSize
                              ? MetadataColumn{localized("Dimensions"), dimensionsText(*item.pixelSize), 104}
                              : MetadataColumn{localized(QStringLiteral("Type")), item.fileType(), 104};
    return {
        MetadataColumn{localized(item.dateLabelKey()), DateText::string(item.date()), 148},
        MetadataColumn{localized(QStringLiteral("Size")),
                       TransferEstimateText::byteCount(item.object.size, locale), 88},
        std::move(kind),
    };
}

std::array<MetadataColumn, 3> metadataColumns(const SheetSubject& subject) {
    return metadataColumns(
        subject.item.value_or(PreviewItem{QUuid(), subject.object, QString(), std::nullopt}));
}

QString tileSymbol(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList films{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    static const QStringList photos{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("heic"), QStringLiteral("gif")};
    if (films.contains(extension))
        return QStringLiteral("film.fill");
    if (photos.contains(extension))
        return QStringLiteral("photo.fill");
    return QStringLiteral("doc.fill");
}

SaveButtonState saveButtonState(bool isSaving, bool didSave) {
    if (isSaving)
        return SaveButtonState::saving;
    return didSave ? SaveButtonState::saved : SaveButtonState::idle;
}

SaveButtonLook saveButtonLook(SaveButtonState state) {
    switch (state) {
    case SaveButtonState::saving:
        return {QString(), localized("Saving…"), false};
    case SaveButtonState::saved:
        return {QStringLiteral("checkmark"), localized("Saved"), true};
    case SaveButtonState::idle:
        break;
    }
    return {QStringLiteral("square.and.arrow.down"), localized("Save…"), true};
}

double headerNameFontSize(AppTextSize size) {
    return bySize(size, 12.6, 14, 18.2);
}

double positionFontSize(AppTextSize size) {
    return bySize(size, 10, 10, 13);
}

double metadataLabelFontSize(AppTextSize size) {
    return bySize(size, 10, 10, 11.7);
}

double metadataValueFontSize(AppTextSize size) {
    return bySize(size, 10, 11, 14.3);
}

double actionButtonFontSize(AppTextSize size) {
    return bySize(size, 10.35, 11.5, 14.95);
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, SheetControls controls) {
    // The keypad flag counts as a modifier: only the bare key acts.
    if (modifiers.toInt() != 0)
        return KeyAction::passOn;
    switch (key) {
    case Qt::Key_Space:
        // Taken even while saving, so it never reaches the viewer (a video would pause).
        return controls.isSaving ? KeyAction::consume : KeyAction::close;
    case Qt::Key_Escape:
        return controls.isSaving ? KeyAction::consume : KeyAction::close;
    case Qt::Key_Left:
        return !controls.isSaving && controls.canGoBackward ? KeyAction::previous : KeyAction::passOn;
    case Qt::Key_Right:
        return !controls.isSaving && controls.canGoForward ? KeyAction::next : KeyAction::passOn;
    default:
        return KeyAction::passOn;
    }
}

std::optional<int> swipeStep(double dx, double dy) {
    if (dx == 0 || !(std::abs(dy) < std::abs(dx)))
        return std::nullopt;
    return dx > 0 ? 1 : -1;
}

void WheelSwipe::begin() {
    x_ = 0;
    y_ = 0;
    stepped_ = false;
}

std::optional<int> WheelSwipe::feed(double pixelX, double pixelY) {
    if (stepped_)
        return std::nullopt;
    x_ += pixelX;
    y_ += pixelY;
    if (std::abs(x_) < threshold)
        return std::nullopt;
    const std::optional<int> step = swipeStep(-x_, y_);
    if (step)
        stepped_ = true;
    return step;
}

} // namespace kestrune::PreviewSheetRules
