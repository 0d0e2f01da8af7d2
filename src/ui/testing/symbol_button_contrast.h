#pragma once

#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace kestrune::testing {

// One button that is only its symbol, as `top` draws it in one appearance.
struct SymbolButtonContrast {
    QString name; // the accessible name, else its action's text, else the object name
    double contrast = 1;
    // A disabled button is drawn faded on purpose, and no contrast is asked of it.
    bool enabled = true;
};

// Draws `top` in one appearance (as `name`, see renderInAppearance) and measures every shown flat
// button without text: its symbol against the fill at the button's corner, which is whatever it
// stands on, since a flat button draws nothing of its own at rest.
inline QList<SymbolButtonContrast> symbolButtonContrasts(QWidget& top, const QString& name, bool dark) {
    const QImage image = render::renderInAppearance(top, name, dark);
    const qreal ratio = image.devicePixelRatio();
    QList<SymbolButtonContrast> found;
    for (QToolButton* button : top.findChildren<QToolButton*>()) {
        const bool symbolOnly =
            button->toolButtonStyle() == Qt::ToolButtonIconOnly || button->text().isEmpty();
        if (!button->isVisibleTo(&top) || !button->autoRaise() || !symbolOnly || button->icon().isNull())
            continue;
        const QRect area(QPoint(button->mapTo(&top, QPoint()) * ratio), button->size() * ratio);
        const QColor fill = image.pixelColor(area.topLeft() + QPoint(1, 1));
        QString shown = button->accessibleName();
        if (shown.isEmpty() && button->defaultAction())
            shown = button->defaultAction()->text();
        if (shown.isEmpty())
            shown = button->objectName();
        found.append({shown, inkContrast(image, area, fill), button->isEnabled()});
    }
    return found;
}

} // namespace kestrune::testing
