/*
 * Records where a control sits under a root widget as a path of steps, and later follows that path
 * to find the matching widget, even if the widgets were rebuilt in between. Each step holds a
 * class name, an object name and a rank among siblings sharing both. Recording and lookup use the
 * same child filter and the same comparison, so their ranks agree; changing one side alone would
 * break the match.
 */
#include "ui/keyboard_place.h"

#include "ui/desktop_keys.h"

#include <QWidget>
#include <algorithm>

namespace kestrune {

namespace {

// The children a place counts: widgets inside the same window, not hidden on purpose (a content
// being replaced is hidden before it goes, and its successor takes its place); a folded panel
// counts, as it opens again.
QList<QWidget*> placedChildren(const QWidget& parent) {
    QList<QWidget*> children;
    for (QObject* child : parent.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // isHidden, unlike isVisible, stays false for a child that is out of sight only because an
        // ancestor is hidden.
        if (widget && !widget->isWindow() && (!widget->isHidden() || DesktopKeys::isFoldingPanel(*widget)))
            children.append(widget);
    }
    return children;
}

bool sameKind(const QWidget& widget, const QByteArray& className, const QString& objectName) {
    return widget.metaObject()->className() == className && widget.objectName() == objectName;
}

} // namespace

KeyboardPlace KeyboardPlace::of(const QWidget& root, const QWidget& control) {
    KeyboardPlace place;
    for (const QWidget* widget = &control; widget != &root; widget = widget->parentWidget()) {
        const QWidget* parent = widget->parentWidget();
        // Reaching a window or the top of the tree before the root means the control is not inside
        // it, which yields an empty place.
        if (!parent || widget->isWindow())
            return {};
        const QByteArray className = widget->metaObject()->className();
        const QList<QWidget*> siblings = placedChildren(*parent);
        const auto at = std::find(siblings.begin(), siblings.end(), widget);
        if (at == siblings.end())
            return {};
        // Counts only earlier siblings of the same kind: for button, label, button with equal
        // object names, the second button gets rank 1.
        const auto rank = std::count_if(siblings.begin(), at, [&](const QWidget* sibling) {
            return sameKind(*sibling, className, widget->objectName());
        });
        // The climb goes upwards, so prepending leaves the steps ordered from the root down.
        place.steps_.prepend({className, widget->objectName(), int(rank)});
    }
    return place;
}

QWidget* KeyboardPlace::in(const QWidget& root) const {
    // An empty place, also what recording the root itself gives, finds nothing.
    if (steps_.isEmpty())
        return nullptr;
    const QWidget* parent = &root;
    QWidget* found = nullptr;
    for (const Step& step : steps_) {
        found = nullptr;
        int rank = 0;
        for (QWidget* child : placedChildren(*parent)) {
            if (!sameKind(*child, step.className, step.objectName))
                continue;
            // The rank advances on matching children only, so rank 1 skips the first match and
            // takes the second.
            if (rank++ == step.rank) {
                found = child;
                break;
            }
        }
        if (!found)
            return nullptr;
        parent = found;
    }
    return found;
}

} // namespace kestrune
