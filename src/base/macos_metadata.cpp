#include "base/macos_metadata.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace kestrune {

namespace {

// The first `limit` grapheme clusters of a text, each as its own string.
QStringList leadingGraphemes(const QString& text, qsizetype limit) {
    QStringList graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (graphemes.size() < limit) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        graphemes.append(text.mid(start, end - start));
        start = end;
    }
    return graphemes;
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

bool isMacMetadataName(const QString& name) {
    const QString normalized = name.normalized(QString::NormalizationForm_C);
    if (normalized == QLatin1String(".DS_Store"))
        return true;
    // "._" must be two whole characters: an underscore carrying a combining mark is not a prefix.
    const QStringList first = leadingGraphemes(normalized, 3);
    return first.size() == 3 && first[0] == QLatin1String(".") && first[1] == QLatin1String("_");
}

} // namespace kestrune
