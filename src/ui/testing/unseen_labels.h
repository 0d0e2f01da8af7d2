#pragma once

#include "ui/themed_label.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace kestrune::testing {

// Every label shown in `top` whose text is not seen whole: a themed label drawn cut short, a
// wrapping one lower than its lines, another narrower or lower than its one line. Labels that
// elide by design with the whole text in their tooltip are left out by `skip`.
template <typename Skip> QStringList unseenLabels(const QWidget& top, Skip skip) {
    QStringList found;
    for (const QLabel* label : top.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&top) || label->text().isEmpty() || skip(*label))
            continue;
        const QRect room = label->contentsRect();
        const auto* themed = qobject_cast<const ThemedLabel*>(label);
        if (themed && themed->shownText() != themed->text())
            found.append(QStringLiteral("cut short: ") + label->text());
        else if (label->wordWrap() && label->height() < label->heightForWidth(label->width()))
            found.append(QStringLiteral("lower than its lines: ") + label->text());
        // A themed label measured in the face it is drawn in (smaller, where it shrinks to fit).
        else if (const QFontMetrics metrics(themed ? themed->shownFont() : label->font());
                 !label->wordWrap() && (room.width() < metrics.horizontalAdvance(label->text()) ||
                                        room.height() < metrics.height()))
            found.append(QStringLiteral("smaller than its text: ") + label->text());
    }
    return found;
}

inline QStringList unseenLabels(const QWidget& top) {
    return unseenLabels(top, [](const QLabel&) { return false; });
}

} // namespace kestrune::testing
