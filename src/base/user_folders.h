#pragma once

#include <QMap>
#include <QString>
#include <sys/types.h>

namespace kestrune {

// Which user this process is, for naming and checking what it creates.
//
// The effective user throughout: it owns every file and folder the process makes, so a folder
// named after the real user of a set-user-ID start would belong to someone else.
uid_t effectiveUserID();

// USER from the environment, else the effective user's account name; empty when neither exists.
QString userName(const QMap<QString, QString>& environment);

// The user's own temporary folder: "$XDG_RUNTIME_DIR/Kestrune" when the variable names an absolute
// folder, else "Kestrune-<effective uid>" in the system temporary folder. Only the path: whoever
// uses it creates it 0700 and checks that it is theirs, because a fixed name in a shared /tmp could
// be another user's.
QString userTemporaryFolder(const QMap<QString, QString>& environment);

// The user's private cache folder: "$XDG_CACHE_HOME/Kestrune" when the variable names an absolute
// folder, else "<home>/.cache/Kestrune" (HOME, else the account's home). Only the path. Private
// temporary files live here on disk: the runtime folder is in memory and small, and is for sockets.
QString userCacheFolder(const QMap<QString, QString>& environment);

// "<cache folder>/tmp", created where missing; the cache folder and this folder must each be a
// real folder (not a link) of the effective user and are set to 0700. Throws FileSystemError:
// EPERM for a folder of another user, ENOTDIR for a link or a file.
QString privateTemporaryFolder(const QMap<QString, QString>& environment);

} // namespace kestrune
