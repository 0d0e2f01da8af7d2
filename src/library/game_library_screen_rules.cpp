#include "library/game_library_screen_rules.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "library/game_library_metadata.h"
#include "library/installed_game_library.h"

#include <algorithm>
#include <limits>

namespace kestrune::GameLibraryScreenRules {

namespace {

quint64 saturatingAdd(quint64 a, quint64 b) {
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

// Seconds since 1970; the distant past for a game without any date.
qint64 recency(const MTPObject& game, const EntryLookup& entryFor) {
    if (entryFor) {
        if (const std::optional<GameLibraryEntry> entry = entryFor(game.name)) {
            if (const std::optional<QDateTime> played = entry->lastPlayedDate())
                return played->toSecsSinceEpoch();
        }
    }
    if (game.modifiedAt && game.modifiedAt->isValid())
        return game.modifiedAt->toSecsSinceEpoch();
    return std::numeric_limits<qint64>::min();
}

} // namespace

QList<GameLibrarySortMode> sortModes() {
    return {GameLibrarySortMode::title, GameLibrarySortMode::recent};
}

QString rawValue(GameLibrarySortMode mode) {
    return mode == GameLibrarySortMode::recent ? QStringLiteral("recent") : QStringLiteral("title");
}

QString label(GameLibrarySortMode mode) {
    return mode == GameLibrarySortMode::recent ? localized("Recently changed") : localized("Title");
}

GameLibraryContent content(bool loading, qsizetype allGames, qsizetype visibleGames) {
    if (loading)
        return GameLibraryContent::loading;
    if (allGames == 0)
        return GameLibraryContent::noGames;
    if (visibleGames == 0)
        return GameLibraryContent::noMatch;
    return GameLibraryContent::grid;
}

QString noGamesDetail(bool hasSnapshot) {
    if (!hasSnapshot)
        return localized("Run Kestrune Sync from Homebrew Menu, then restart DBI MTP. Kestrune will show "
                         "installed games, play time, launch count, and cover art.");
    return localized(
        "DBI did not return any game folders. Refresh the library or restart the MTP responder.");
}

QString countText(qsizetype visibleGames) {
    return localizedCount("%n games", visibleGames);
}

QList<MTPObject> visibleGames(const QList<MTPObject>& games, const QString& query, GameLibrarySortMode mode,
                              const EntryLookup& entryFor) {
    QList<MTPObject> result;
    if (query.trimmed().isEmpty()) {
        result = games;
    } else {
        // The query as typed: a trailing space asks for a space after those letters.
        for (const MTPObject& game : games)
            if (game.name.contains(query, Qt::CaseInsensitive))
                result.append(game);
    }
    if (mode != GameLibrarySortMode::recent)
        return result;
    // Each game's date once, then a stable sort on it: equal dates keep the title order.
    QList<std::pair<qint64, qsizetype>> keys;
    keys.reserve(result.size());
    for (qsizetype index = 0; index < result.size(); ++index)
        keys.append({recency(result[index], entryFor), index});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<MTPObject> ordered;
    ordered.reserve(result.size());
    for (const auto& key : keys)
        ordered.append(result[key.second]);
    return ordered;
}

GameLibraryHeroInputs heroInputs(const QList<MTPObject>& allGames, const QList<MTPObject>& listedObjects,
                                 const EntryLookup& entryFor) {
    GameLibraryHeroInputs inputs;
    inputs.gameCount = allGames.size();
    const QList<MTPObject> packages = InstalledGameLibrary::exportPackages(listedObjects);
    inputs.hasPackages = !packages.isEmpty();
    for (const MTPObject& package : packages)
        inputs.knownExportSize = saturatingAdd(inputs.knownExportSize, package.size);
    if (!entryFor)
        return inputs;
    for (const MTPObject& game : allGames) {
        const std::optional<GameLibraryEntry> entry = entryFor(game.name);
        if (!entry)
            continue;
        if (const std::optional<quint64> seconds = entry->playtimeSeconds())
            inputs.totalPlaytime = saturatingAdd(inputs.totalPlaytime.value_or(0), *seconds);
    }
    return inputs;
}

QList<GameLibraryMetric> heroMetrics(const GameLibraryHeroInputs& inputs) {
    const QString exports =
        inputs.hasPackages
            ? TransferEstimateText::byteCount(inputs.knownExportSize, AppLanguage::current().locale())
            : QString(QChar(0x2014));
    return {
        {QStringLiteral("square.grid.2x2.fill"), QString::number(inputs.gameCount),
         localized("Installed games")},
        {QStringLiteral("externaldrive.fill"), exports, localized("Combined exports")},
        {QStringLiteral("clock.fill"), PlayTimeText::string(inputs.totalPlaytime), localized("Play time")},
    };
}

GameCardContent cardContent(const MTPObject& game, const std::optional<GameLibraryEntry>& entry) {
    GameCardContent content;
    content.title = game.name;
    if (!entry || !entry->playtimeNanoseconds)
        return content;
    content.playTime = PlayTimeText::string(entry->playtimeSeconds());
    if (entry->launchCount)
        content.launches = localizedCount(
            "%n launches",
            qint64(std::min<quint64>(*entry->launchCount, std::numeric_limits<qint64>::max())));
    return content;
}

} // namespace kestrune::GameLibraryScreenRules
