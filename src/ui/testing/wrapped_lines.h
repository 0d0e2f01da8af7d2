#pragma once

#include <QLabel>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace kestrune::testing {

// The lines a word-wrapping label breaks its text into at its present width (or at `width`), as its
// text layout breaks them, without the zero-width marks that let or keep a path from wrapping.
inline QStringList wrappedLines(const QLabel& label, int width = -1) {
    const QString text = label.text();
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width >= 0 ? width : label.contentsRect().width());
        QString shown = text.mid(line.textStart(), line.textLength());
        shown.remove(QChar(0x200B)).remove(QChar(0x2060));
        lines.append(shown);
    }
    layout.endLayout();
    return lines;
}

} // namespace kestrune::testing
