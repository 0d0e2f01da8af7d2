#pragma once

#include "library/game_library_records.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// What the game detail sheet and its game actions show, derived from values alone.
namespace GameDetailRules {

// The title id the translation actions may trust: the matched record's id as stored (its form is
// not checked, but a blank one counts as none); without one, a name of exactly 16 hexadecimal digits (blanks
// and line breaks around it set aside) that exactly one game of the snapshot carries, ignoring case, in that
// game's spelling. None otherwise, also without a snapshot.
std::optional<QString> exactTitleID(const QString& name, const std::optional<GameLibraryEntry>& snapshotEntry,
                                    const std::optional<GameLibrarySnapshot>& snapshot);

// One tile of the facts row.
struct Fact {
    QString symbol;
    QString label;
    QString value;

    bool operator==(const Fact&) const = default;
};

// Storage, play time, launches and last played, in that order. The storage is never known; the
// last-played date falls back to the folder's date when the record has none (or 0).
QList<Fact> facts(const MTPObject& game, const std::optional<GameLibraryEntry>& entry);
// Where the statistics come from, or how to get them.
QString note(bool hasEntry);
// The folder can be opened in the browser: it is on a storage, not made up from the snapshot.
bool canOpenContents(const MTPObject& game);

} // namespace GameDetailRules

// What the device-wide game actions depend on, as the model has it now.
struct GameActionConditions {
    bool demoMode = false;
    bool connected = false;
    bool operationRunning = false;
    bool hasSaveStorage = false;
    bool hasCaptureStorage = false;
};

struct GameActionEnabling {
    bool backupAllSaves = false;
    bool inspectSaveBackup = true;
    bool importNewCaptures = false;

    bool operator==(const GameActionEnabling&) const = default;
};

namespace GameDetailRules {

// Backup and import need a live connection outside demo mode, no other running operation and
// their storage; inspecting a backup reads local files only and is always possible.
GameActionEnabling actionEnabling(const GameActionConditions& conditions);

} // namespace GameDetailRules

} // namespace kestrune
