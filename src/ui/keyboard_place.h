#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QWidget;

namespace kestrune {

// Where the keyboard is inside a content that is built again (a change of language or text size
// replaces every widget): the chain of widgets from the content down to the control, each step
// told by its class, its name and its rank among the shown siblings of that class and name. The
// same place in the rebuilt content is the control's counterpart.
class KeyboardPlace {
public:
    KeyboardPlace() = default;
    // The place of `control` inside `root`; empty when it is not inside.
    static KeyboardPlace of(const QWidget& root, const QWidget& control);

    bool isEmpty() const { return steps_.isEmpty(); }
    // The widget at this place inside `root` now; none when the content has no such place (a
    // widget hidden on purpose is no place, one inside a folded panel is: it shows once unfolded).
    QWidget* in(const QWidget& root) const;

private:
    struct Step {
        QByteArray className;
        QString objectName;
        int rank = 0;
    };
    QList<Step> steps_;
};

} // namespace kestrune
