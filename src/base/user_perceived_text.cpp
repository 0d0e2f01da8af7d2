/*
 * Counts grapheme clusters by stepping through their boundaries: each one reached ends a cluster,
 * and empty text gives 0.
 */
#include "base/user_perceived_text.h"

#include <QTextBoundaryFinder>

namespace kestrune {

qsizetype userPerceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace kestrune
