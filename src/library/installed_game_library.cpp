/*
 * Decides which games a listing shows and leads a shown game back to its record. Listed folders
 * win; only when there are none does a snapshot supply folder objects of its own, numbered from 1
 * in sorted order. Going back, that number is used as a position, so both directions depend on the
 * same snapshot and the same sort. Package files and palette slots are worked out separately, from
 * names alone.
 */
#include "library/installed_game_library.h"

#include "base/name_collation.h"
#include "library/game_title_id.h"
#include "mtp/mtp_sentinels.h"
#include "session/name_rules.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrune {

namespace {

constexpr quint16 readOnly = 1;
constexpr quint16 genericFolder = 1;

// Storage 0 marks the object as made here: entry() refuses an object of another storage, so a
// listed folder that happens to have the same id never resolves to a record.
MTPObject syntheticObject(const GameLibraryEntry& entry, quint32 id) {
    MTPObject object;
    object.id = id;
    object.storageID = 0;
    object.format = MTPObjectFormat::association;
    object.protectionStatus = readOnly;
    object.size = 0;
    object.parentID = mtp::rootParent;
    object.associationType = genericFolder;
    object.name = entry.name;
    object.modifiedAt = entry.lastPlayedDate();
    return object;
}

} // namespace

// Sorts indices instead of entries, so each collation key is built once and stays at its game's
// index in the snapshot.
SyntheticGameOrder::SyntheticGameOrder(const GameLibrarySnapshot& snapshot) {
    const QList<GameLibraryEntry>& games = snapshot.games;
    const QCollator names = nameCollator();
    // Title ids are compared as text, not by the value of their digit runs.
    QCollator ids = names;
    ids.setNumericMode(false);
    std::vector<QCollatorSortKey> nameKeys;
    std::vector<QCollatorSortKey> idKeys;
    nameKeys.reserve(games.size());
    idKeys.reserve(games.size());
    for (const GameLibraryEntry& entry : games) {
        nameKeys.push_back(nameSortKey(names, entry.name));
        idKeys.push_back(ids.sortKey(entry.titleId));
    }
    std::vector<qsizetype> order(games.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so entries equal in both name and id keep the snapshot's order. Separate builds from
    // one snapshot therefore number the games alike, which the overloads that sort on each call
    // rely on.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int byName = nameKeys[a].compare(nameKeys[b]);
        if (byName != 0)
            return byName < 0;
        return idKeys[a].compare(idKeys[b]) < 0;
    });

    // Counted before the flags are filled, because a repeat may stand later in the order.
    // "0100abcd00000000" and "0100ABCD00000000" fold to one key with count 2, so neither resolves.
    QHash<QString, int> repeats;
    repeats.reserve(games.size());
    for (const GameLibraryEntry& entry : games)
        ++repeats[entry.titleId.toCaseFolded()];
    entries_.reserve(games.size());
    resolvable_.reserve(games.size());
    for (const qsizetype index : order) {
        const GameLibraryEntry& entry = games[index];
        // An entry that can't be resolved is still appended: it is shown, and leaving it out would
        // shift the identifiers after it.
        entries_.append(entry);
        resolvable_.append(GameTitleID::isTitleID(entry.titleId) &&
                           repeats.value(entry.titleId.toCaseFolded()) == 1);
    }
}

QList<MTPObject> SyntheticGameOrder::objects() const {
    QList<MTPObject> objects;
    objects.reserve(entries_.size());
    for (qsizetype at = 0; at < entries_.size(); ++at)
        objects.append(syntheticObject(entries_[at], quint32(at + 1)));
    return objects;
}

std::optional<GameLibraryEntry> SyntheticGameOrder::entry(const MTPObject& object, bool syntheticMode) const {
    // Identifier 0 would give position -1. With six entries, 6 reaches the last one at position 5
    // and 7 is refused.
    if (!syntheticMode || object.storageID != 0 || object.id == 0 || qsizetype(object.id) > entries_.size())
        return std::nullopt;
    const qsizetype at = qsizetype(object.id) - 1;
    if (!resolvable_[at])
        return std::nullopt;
    return entries_[at];
}

namespace InstalledGameLibrary {

QList<MTPObject> games(const QList<MTPObject>& objects) {
    QList<MTPObject> folders;
    for (const MTPObject& object : objects)
        if (object.isFolder())
            folders.append(object);
    // All folders: the file manager's order is then by name alone, stable.
    sortInFileManagerOrder(folders);
    return folders;
}

QList<MTPObject> games(const QList<MTPObject>& objects, const SyntheticGameOrder* order) {
    QList<MTPObject> folders = games(objects);
    if (!folders.isEmpty() || !order)
        return folders;
    return order->objects();
}

QList<MTPObject> games(const QList<MTPObject>& objects, const std::optional<GameLibrarySnapshot>& snapshot) {
    QList<MTPObject> folders = games(objects);
    if (!folders.isEmpty() || !snapshot)
        return folders;
    // The order is a temporary; the returned objects hold their own values and don't depend on it.
    return SyntheticGameOrder(*snapshot).objects();
}

std::optional<GameLibraryEntry> snapshotEntry(const MTPObject& object,
                                              const std::optional<GameLibrarySnapshot>& snapshot,
                                              bool syntheticMode) {
    // The same refusals as in entry(), made first so that a hopeless request doesn't cost a sort.
    if (!syntheticMode || object.storageID != 0 || object.id == 0 || !snapshot ||
        snapshot->games.size() < qsizetype(object.id))
        return std::nullopt;
    return SyntheticGameOrder(*snapshot).entry(object, syntheticMode);
}

QList<MTPObject> exportPackages(const QList<MTPObject>& objects) {
    QList<MTPObject> packages;
    for (const MTPObject& object : objects) {
        if (object.isFolder())
            continue;
        const qsizetype dot = object.name.lastIndexOf(u'.');
        // Without this check a file named just "nsp" would pass: mid(0) would return the whole
        // name as its extension.
        if (dot < 0)
            continue;
        // Only the part after the last dot counts, so "d.nsp.txt" yields "txt" and is left out.
        const QString extension = object.name.mid(dot + 1).toLower();
        if (extension == u"nsp" || extension == u"nsz" || extension == u"xci" || extension == u"xcz")
            packages.append(object);
    }
    return packages;
}

int paletteIndex(const QString& name, int count) {
    // Also keeps the modulo below from dividing by zero.
    if (count < 1 || name.isEmpty())
        return 0;
    quint64 index = 0;
    // Reducing at each step keeps the sum below count, so a long name can't overflow it and the
    // result fits an int. "Ab" with count 5 goes 65 % 5 = 0, then 98 % 5 = 3.
    for (const char32_t scalar : name.toUcs4())
        index = (index + scalar) % quint64(count);
    return int(index);
}

} // namespace InstalledGameLibrary

} // namespace kestrune
