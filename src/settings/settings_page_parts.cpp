/*
 * Small builders for the themed labels and margin-free layouts that settings code shares.
 */
#include "settings/settings_page_parts.h"

#include "ui/theme_palette.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrune {

// The label comes back without a parent; the caller has to parent it or add it to a layout before
// it is shown, or it opens as a window.
ThemedLabel* settingsLabel(const QString& text, const ThemeColor& colour, double designSize,
                           QFont::Weight weight) {
    auto* label = new ThemedLabel(colour, interfaceFont(designSize, weight));
    label->setText(text);
    return label;
}

ThemedLabel* settingsWrappingLabel(const QString& text, const ThemeColor& colour, double designSize,
                                   QFont::Weight weight) {
    ThemedLabel* label = settingsLabel(text, colour, designSize, weight);
    label->setWordWrap(true);
    return label;
}

// A non-null owner takes this as its own layout, and Qt accepts only one per widget.
QVBoxLayout* settingsColumn(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* settingsRow(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace kestrune
