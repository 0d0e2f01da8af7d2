#include "ui/glyph_coverage.h"

#include <QGlyphRun>
#include <QTextLayout>

namespace kestrune {

namespace {

bool isRegionalIndicator(char32_t point) {
    return point >= 0x1F1E6 && point <= 0x1F1FF;
}

// The glyph indexes the text is drawn with, as Qt shapes it with the font and its fallbacks.
QList<quint32> glyphsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphs.append(run.glyphIndexes());
    return glyphs;
}

} // namespace

bool canDrawText(const QString& text, const QFont& font) {
    if (text.contains(QChar::ReplacementCharacter))
        return false;
    // Glyph 0 is a face's "missing glyph", the box: Qt takes it from the primary face when no
    // fallback face has the character.
    if (glyphsOf(text, font).contains(0))
        return false;
    // A face may have the indicator letters without the flags they make together.
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        if (!isRegionalIndicator(points[i]) || !isRegionalIndicator(points[i + 1]))
            continue;
        const char32_t flag[] = {char32_t(points[i]), char32_t(points[i + 1])};
        if (glyphsOf(QString::fromUcs4(flag, 2), font).size() != 1)
            return false;
        ++i;
    }
    return true;
}

} // namespace kestrune
