#pragma once

#include "library/game_library_records.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// A snapshot's entries in the order the library shows them when no game folder is listed: by name
// in the file manager's order, equal names by title id (ignoring case). Made once per snapshot, so
// every card finds its entry without sorting the snapshot again; a synthetic object's identifier
// is its position here, counted from 1, and means something only with this snapshot.
class SyntheticGameOrder {
public:
    SyntheticGameOrder() = default;
    explicit SyntheticGameOrder(const GameLibrarySnapshot& snapshot);

    const QList<GameLibraryEntry>& entries() const { return entries_; }
    // One read-only folder object per entry, in this order (see InstalledGameLibrary).
    QList<MTPObject> objects() const;
    // The entry a synthetic object stands for: none outside synthetic mode, for an object of a
    // storage, for identifier 0 or one past the end, and for an entry whose title id is not 16
    // hexadecimal digits or appears more than once (ignoring case).
    std::optional<GameLibraryEntry> entry(const MTPObject& object, bool syntheticMode) const;

private:
    QList<GameLibraryEntry> entries_;
    // Per position: the title id is well formed and appears once in the snapshot.
    QList<bool> resolvable_;
};

// The games DBI's installed-games storage lists, connected with the library's records. Pure.
namespace InstalledGameLibrary {

// The folder objects among the listed ones, by name in the file manager's order; equal names keep
// the listing's order.
QList<MTPObject> games(const QList<MTPObject>& objects);
// Those folders when there is one or no snapshot; else the snapshot's synthetic objects.
QList<MTPObject> games(const QList<MTPObject>& objects, const std::optional<GameLibrarySnapshot>& snapshot);
QList<MTPObject> games(const QList<MTPObject>& objects, const SyntheticGameOrder* order);
// Sorts the snapshot each time; a caller with many cards keeps a SyntheticGameOrder instead.
std::optional<GameLibraryEntry> snapshotEntry(const MTPObject& object,
                                              const std::optional<GameLibrarySnapshot>& snapshot,
                                              bool syntheticMode);
// The package files (".nsp", ".nsz", ".xci", ".xcz" in any case) that are no folders, in listing
// order.
QList<MTPObject> exportPackages(const QList<MTPObject>& objects);
// The placeholder palette of a name: the sum of its Unicode scalars modulo count; 0 for an empty
// name or a count below 1.
int paletteIndex(const QString& name, int count);

} // namespace InstalledGameLibrary

} // namespace kestrune
