#pragma once

#include "base/app_configuration.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

class SettingsStore;

// Settings changes lost as the application quit (a lock another program held past the wait, or a
// write refused) are told on standard error and in the log at once, which a user who started
// Kestrune from the desktop never sees. So they are also recorded in a small private file in the
// launch's state folder, never beside the settings (whose folder may be what failed), and told in
// the window at the next start, once.
namespace SettingsNotKept {

// The record's file for a launch: in its storage root, else in the user's data folder. A demo or
// test launch, whose storage root is its own, tells only itself.
QString recordPath(const AppConfiguration& configuration);

// What a quit lost: the keys of each file, and whether a lock held them all up (else a write was
// refused as well or instead).
struct Lost {
    QStringList keys;
    bool allHeldByALock = true;
    friend bool operator==(const Lost&, const Lost&) = default;
};

// Adds to the record (written atomically, 0600, its folder made 0700 where missing); a record not
// told yet keeps what it held (read as take() reads it). Keys past what a record holds keep one
// key of each kind, which tells the same. A failure is logged ("settings-not-kept.persist.failed"),
// never thrown: the stderr line and the log have told it already.
void record(const QString& recordPath, const Lost& lost);

// The most a record is read of: the keys of every setting the application keeps take a few hundred
// bytes. record() never writes more.
inline constexpr qint64 maximumRecordSize = qint64(16) << 10;

// The key under which take() keeps, in the notes it is given, the mark of a record it told but
// could not remove. Never a setting the user changed.
inline constexpr const char* toldKey = "settingsNotKept.told";

// Reads the record and removes it: what the user is told at this start, in the interface language,
// naming the kinds of settings in words a user knows (never the keys). Nothing without a record.
// Told once whatever stands at its name: what is not a regular file of at most maximumRecordSize
// bytes (a folder, a link, a FIFO, a huge file) is never opened or read, and says only that
// settings were not kept, as a record that cannot be decoded does. The name goes unless a folder
// stands there (a folder and what is in it stay as they are; a link goes, never what it points
// to). Where it cannot go (a folder, a state folder the user cannot write) the item is marked as
// told in `notes` (the launch's settings: never in the record's folder, which may be what cannot be
// written) and is not told again while that same item stands there; it goes at a later start that
// can remove it. What a quit killed while it wrote left beside the record goes too.
std::optional<QString> take(const QString& recordPath, SettingsStore& notes);

// The user's names of the kinds of settings the keys belong to, in the interface language, each
// once and in a fixed order; keys of no named kind make "other settings", last.
QStringList kindsOf(const QStringList& keys);

} // namespace SettingsNotKept
} // namespace kestrune
