#pragma once

#include "base/app_configuration.h"

#include <QString>
#include <optional>

// Qt keeps what its file dialogs remember (the folders visited, the side bar, list or details) in a
// settings file of its own, "QtProject.conf", by default in the user's configuration folder and
// shared with every other Qt program. A dialog reads that file whole as it is made, through an
// open that waits for good when the file is a FIFO, and writes it as it goes, after waiting up to
// half a minute for a lock another process holds. So the application keeps Qt's settings in its
// launch mode's own folder and checks the file, as it checks its own settings files, before every
// dialog is made and before it goes. Main thread.
namespace kestrune::QtOwnSettings {

// Where a launch keeps Qt's settings: the launch mode's state folder (its storage root; the data
// folder in production). Nothing for demo and test launches, which keep nothing between launches.
std::optional<QString> folderForLaunch(const AppConfiguration& configuration);

// Points Qt's user settings at the folder for the rest of the process; nothing points them at no
// file at all, so that Qt reads nothing and writes nothing.
void keepIn(const std::optional<QString>& folder);

// The file Qt's user settings live in, while they are kept in a folder.
std::optional<QString> filePath();

// Run before Qt reads or writes its settings: before a file dialog is made and before it goes. Qt
// uses its file while that can be read and written now without waiting; otherwise (refused as the
// application's own settings files are, or its lock held by a live process) Qt is pointed at no
// file until a later call finds the file fit again. Never waits. A refused file is logged once per
// process ("qt-settings.load.failed"). True when Qt uses its file.
bool prepareForUse();

} // namespace kestrune::QtOwnSettings
