#include "library/game_library_metadata.h"

#include "base/localization.h"

namespace kestrune {

namespace GameLibraryMetadata {

QString normalizedName(const QString& name) {
    QString decomposed = name.normalized(QString::NormalizationForm_D);
    QString unmarked;
    unmarked.reserve(decomposed.size());
    for (const char32_t scalar : decomposed.toUcs4())
        if (QChar::category(scalar) != QChar::Mark_NonSpacing)
            unmarked += QString::fromUcs4(&scalar, 1);
    QString result;
    result.reserve(unmarked.size());
    // Qt folds one character to one; upper-casing first brings in the full mappings ("ß" and "ẞ"
    // fold to "ss", a ligature to its letters), so spellings a reader sees as one match.
    for (const char32_t scalar : unmarked.toUpper().toCaseFolded().toUcs4()) {
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar))
            result += QString::fromUcs4(&scalar, 1);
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
