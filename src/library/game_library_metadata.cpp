#include "library/game_library_metadata.h"

#include "base/localization.h"

namespace kestrune {

namespace GameLibraryMetadata {

namespace {

// A starter and the marks after it are folded together; a run of marks longer than this is cut
// into pieces (text that safe is never longer, and the marks that matter are dropped anyway).
constexpr int maximumClusterScalars = 32;

void appendScalar(QString& text, char32_t scalar) {
    if (QChar::requiresSurrogates(scalar)) {
        text.append(QChar::highSurrogate(scalar));
        text.append(QChar::lowSurrogate(scalar));
    } else {
        text.append(QChar(char16_t(scalar)));
    }
}

// The scalar at index (a lone surrogate stands for itself) and its length in UTF-16 units.
std::pair<char32_t, qsizetype> scalarAt(const QString& text, qsizetype index) {
    const QChar unit = text.at(index);
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(index + 1)), 2};
    return {unit.unicode(), 1};
}

// Decomposed, combining marks (Mn) dropped, case-folded, then only letters, marks and numbers.
QString foldedCluster(const QString& cluster) {
    const QString decomposed = cluster.normalized(QString::NormalizationForm_D);
    QString unmarked;
    unmarked.reserve(decomposed.size());
    for (const char32_t scalar : decomposed.toUcs4())
        if (QChar::category(scalar) != QChar::Mark_NonSpacing)
            appendScalar(unmarked, scalar);
    QString result;
    // Qt folds one character to one; upper-casing first brings in the full mappings ("ß" and "ẞ"
    // fold to "ss", a ligature to its letters), so spellings a reader sees as one match.
    for (const char32_t scalar : unmarked.toUpper().toCaseFolded().toUcs4())
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar))
            appendScalar(result, scalar);
    return result;
}

} // namespace

QString normalizedName(const QString& name) {
    // Qt's normalisation and case mapping of a whole text move its tail for every character that
    // grows, which costs the square of the length (a name of a million "ß" took many seconds).
    // Folding one character with its marks at a time gives the same result in linear time.
    QString result;
    result.reserve(name.size());
    QHash<char32_t, QString> folded;
    const qsizetype size = name.size();
    qsizetype index = 0;
    while (index < size) {
        const auto [first, firstLength] = scalarAt(name, index);
        qsizetype end = index + firstLength;
        int scalars = 1;
        while (end < size && scalars < maximumClusterScalars) {
            const auto [next, nextLength] = scalarAt(name, end);
            if (QChar::combiningClass(next) == 0)
                break;
            end += nextLength;
            ++scalars;
        }
        if (scalars == 1 && first < 0x80) {
            if ((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))
                result.append(QChar(char16_t(first)));
            else if (first >= 'A' && first <= 'Z')
                result.append(QChar(char16_t(first - 'A' + 'a')));
        } else if (scalars == 1) {
            auto found = folded.constFind(first);
            if (found == folded.constEnd())
                found = folded.insert(first, foldedCluster(name.mid(index, end - index)));
            result.append(*found);
        } else {
            result.append(foldedCluster(name.mid(index, end - index)));
        }
        index = end;
    }
    return result;
}

QHash<QString, GameLibraryEntry> entriesByName(const std::optional<GameLibrarySnapshot>& snapshot) {
    QHash<QString, GameLibraryEntry> index;
    if (!snapshot)
        return index;
    index.reserve(snapshot->games.size());
    for (const GameLibraryEntry& entry : snapshot->games) {
        const QString key = normalizedName(entry.name);
        if (!index.contains(key))
            index.insert(key, entry);
    }
    return index;
}

} // namespace GameLibraryMetadata

namespace PlayTimeText {

QString string(const std::optional<quint64>& seconds) {
    if (!seconds)
        return localized("Unavailable");
    const quint64 minutes = (*seconds % 3600) / 60;
    if (*seconds < 3600)
        return localizedFormat("%1 min").arg(QString::number(minutes));
    // Plain digits: a long-played game shows "1234 h", not a grouped number.
    return localizedFormat("%1 h %2 min")
        .arg(QString::number(*seconds / 3600))
        .arg(QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')));
}

} // namespace PlayTimeText

} // namespace kestrune
