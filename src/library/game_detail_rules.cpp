/*
 * Derives what a game's detail view shows and permits from plain values: a title id, the fact
 * tiles, a note and the enabled actions. The functions keep no state and do not call one another,
 * so their order does not matter. A missing library record is ordinary input: the id is then
 * sought by name, and the tiles fall back to other text or the folder's date.
 */
#include "library/game_detail_rules.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "library/game_library_metadata.h"
#include "library/game_title_id.h"

namespace kestrune::GameDetailRules {

std::optional<QString> exactTitleID(const QString& name, const std::optional<GameLibraryEntry>& snapshotEntry,
                                    const std::optional<GameLibrarySnapshot>& snapshot) {
    // A record settles the answer alone: if its id is blank, the name is not tried.
    if (snapshotEntry) {
        // Trusted as written, but an empty id names no title: the translation sheet would work on
        // a path without one.
        if (snapshotEntry->titleId.trimmed().isEmpty())
            return std::nullopt;
        return snapshotEntry->titleId;
    }
    const QString trimmed = name.trimmed();
    if (!GameTitleID::isTitleID(trimmed) || !snapshot)
        return std::nullopt;
    std::optional<QString> found;
    for (const GameLibraryEntry& game : snapshot->games) {
        // Qt's case-insensitive comparison folds case without a locale.
        if (game.titleId.compare(trimmed, Qt::CaseInsensitive) != 0)
            continue;
        // A second match makes the name ambiguous, so the search gives none, even when both games
        // carry the identical id.
        if (found)
            return std::nullopt;
        found = game.titleId;
    }
    return found;
}

QList<Fact> facts(const MTPObject& game, const std::optional<GameLibraryEntry>& entry) {
    const std::optional<quint64> seconds = entry ? entry->playtimeSeconds() : std::nullopt;
    // Presence is tested, not the number: a stored count of 0 reads "0".
    const QString launches =
        entry && entry->launchCount ? QString::number(*entry->launchCount) : localized("Unavailable");
    std::optional<QDateTime> lastPlayed = entry ? entry->lastPlayedDate() : std::nullopt;
    if (!lastPlayed)
        lastPlayed = game.modifiedAt;
    return {
        {QStringLiteral("externaldrive.fill"), localized("Storage"), localized("Unavailable")},
        {QStringLiteral("clock.fill"), localized("Play time"), PlayTimeText::string(seconds)},
        {QStringLiteral("play.fill"), localized("Launches"), launches},
        {QStringLiteral("calendar"), localized("Last played"), DateText::string(lastPlayed)},
    };
}

QString note(bool hasEntry) {
    if (hasEntry)
        return localized("Statistics and artwork were read from the Kestrune Sync snapshot on this device.");
    return localized("Run Kestrune Sync from Homebrew Menu, then restart DBI MTP to add verified play time, "
                     "launch count, and cover art.");
}

bool canOpenContents(const MTPObject& game) {
    return game.storageID != 0;
}

GameActionEnabling actionEnabling(const GameActionConditions& conditions) {
    const bool deviceFree = !conditions.demoMode && conditions.connected && !conditions.operationRunning;
    // Filled by position, and all three fields are bool, so reordering the struct would swap
    // actions without a compile error. Connected and idle outside demo mode, with save storage but
    // no capture storage, gives {true, true, false}.
    return {deviceFree && conditions.hasSaveStorage, true, deviceFree && conditions.hasCaptureStorage};
}

} // namespace kestrune::GameDetailRules
