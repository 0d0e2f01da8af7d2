#pragma once

#include "library/game_library_records.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

// What the game library screen derives from the listing, the snapshot and its own search and
// order, as plain functions so that the screen and its checks agree.

// The grid's two orders.
enum class GameLibrarySortMode { title, recent };

// What the content area shows, in this order of precedence.
enum class GameLibraryContent { loading, noGames, noMatch, grid };

// The totals of the library's banner.
struct GameLibraryHeroInputs {
    qsizetype gameCount = 0;
    bool hasPackages = false;
    quint64 knownExportSize = 0;
    std::optional<quint64> totalPlaytime;

    bool operator==(const GameLibraryHeroInputs&) const = default;
};

// One tile of the banner.
struct GameLibraryMetric {
    QString icon;
    QString value;
    QString label;

    bool operator==(const GameLibraryMetric&) const = default;
};

// What a game card shows besides its artwork. Without a play time the card shows "Installed" with
// an active status dot; the launches only ever come with a play time.
struct GameCardContent {
    QString title;
    std::optional<QString> playTime;
    std::optional<QString> launches;

    bool operator==(const GameCardContent&) const = default;
};

namespace GameLibraryScreenRules {

using EntryLookup = std::function<std::optional<GameLibraryEntry>(const QString& name)>;

QList<GameLibrarySortMode> sortModes();
// "title", "recent".
QString rawValue(GameLibrarySortMode mode);
// "Title", "Recently changed", looked up.
QString label(GameLibrarySortMode mode);

GameLibraryContent content(bool loading, qsizetype allGames, qsizetype visibleGames);
// The no-games explanation: the companion app without a snapshot, DBI's empty listing with one.
QString noGamesDetail(bool hasSnapshot);
// "12 games" with the plain count, in the form the count takes.
QString countText(qsizetype visibleGames);

// The games whose name contains the query as typed (untrimmed, letter case ignored, accents
// counting); a query of white space alone keeps every game. In title order the input order
// stays; in recent order the newest first by last play (from the entry of the game's name, when
// present and not 0), else the folder's modification date, with ties and undated games keeping
// their order, undated games last.
QList<MTPObject> visibleGames(const QList<MTPObject>& games, const QString& query, GameLibrarySortMode mode,
                              const EntryLookup& entryFor);

// The banner's totals: every game (whatever the search hides), the export packages among the
// listed objects and the play time of the games' entries, each cut to whole seconds. Sums that
// would pass the largest 64-bit value stay at it: absurd sizes from a device show the largest
// value, never a small wrong one.
GameLibraryHeroInputs heroInputs(const QList<MTPObject>& allGames, const QList<MTPObject>& listedObjects,
                                 const EntryLookup& entryFor);
// The three tiles: installed games, combined exports (an em dash without packages), play time.
QList<GameLibraryMetric> heroMetrics(const GameLibraryHeroInputs& inputs);

GameCardContent cardContent(const MTPObject& game, const std::optional<GameLibraryEntry>& entry);

} // namespace GameLibraryScreenRules

} // namespace kestrune
