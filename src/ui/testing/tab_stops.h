#pragma once

// The stops Tab makes in a window, and whether each shows the user where the keyboard is.
// Test-only.

#include "ui/desktop_keys.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrune::testing {

// Where `widget` shows inside its window: its rectangle cut by every ancestor's.
inline QRect shownInWindow(const QWidget& widget) {
    const QWidget* window = widget.window();
    QRect shown(widget.mapTo(window, QPoint(0, 0)), widget.size());
    for (const QWidget* above = widget.parentWidget(); above && above != window;
         above = above->parentWidget())
        shown &= QRect(above->mapTo(window, QPoint(0, 0)), above->size());
    return shown & window->rect();
}

inline QString describe(const QWidget& widget) {
    QString name = QString::fromLatin1(widget.metaObject()->className());
    for (const QString& part : {widget.objectName(), widget.accessibleName(), widget.toolTip()})
        if (!part.isEmpty())
            name += QLatin1Char(' ') + part;
    return name;
}

// The controls of `window` that Tab stops on, in its Tab order.
inline QList<QWidget*> tabStops(QWidget& window) {
    QList<QWidget*> stops;
    for (QWidget* next = window.nextInFocusChain(); next && next != &window; next = next->nextInFocusChain())
        if (!next->focusProxy() && next->window() == &window && DesktopKeys::takesKeyboard(*next))
            stops.append(next);
    return stops;
}

// The Tab stops of `window` a user could not find: one that shows nowhere (hidden behind its
// ancestors, or of no size), or that looks the same with the keyboard as without it. The window
// is shown; DesktopKeys must be installed for the rings it adds.
inline QStringList unmarkedTabStops(QWidget& window) {
    QStringList unmarked;
    for (QWidget* stop : tabStops(window)) {
        if (shownInWindow(*stop).isEmpty()) {
            unmarked.append(describe(*stop) + QStringLiteral(" shows nowhere"));
            continue;
        }
        DesktopKeys::showFocus(*stop);
        const QImage with = stop->grab().toImage();
        stop->clearFocus();
        const QImage without = stop->grab().toImage();
        if (with == without)
            unmarked.append(describe(*stop) + QStringLiteral(" shows no mark"));
    }
    return unmarked;
}

} // namespace kestrune::testing
