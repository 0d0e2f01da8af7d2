#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace kestrune {

// The file choosers the download commands need, as plain functions over Qt's dialogs; the
// composition root wraps them into the engine's FileDialogs presenter. Main thread only.

// A save dialog for one file, opened on the user's download folder with the suggested name; the
// dialog itself asks before an existing file is replaced. The chosen path, or nothing when
// dismissed.
std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& suggestedName);
// A folder chooser that may create folders, its accept button labelled `acceptLabel` ("Save
// Here"). The chosen folder, or nothing when dismissed.
std::optional<QString> askFolder(QWidget* parent, const QString& title, const QString& acceptLabel);

} // namespace kestrune
