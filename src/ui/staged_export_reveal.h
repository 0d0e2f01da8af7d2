#pragma once

#include <QByteArray>
#include <QStringList>

namespace kestrune {

// The hand-over of staged copies to other programs, as plain functions; the composition root
// wraps revealStagedCopies into the engine's FileDialogs presenter. Main thread only.

// The files as a text/uri-list: one file URL per line, each line ended by CR LF.
QByteArray uriList(const QStringList& paths);
// Shows the copies in the file manager (org.freedesktop.FileManager1.ShowItems over the session
// bus, else the folder of the first copy opened the desktop's way) and puts their file URLs on
// the clipboard as text/uri-list. Never waits for the file manager: when it does not answer, the
// folder is opened instead. False when nothing could show them.
bool revealStagedCopies(const QStringList& paths);

// Only the file manager part of the above, without the clipboard: the log file, say.
bool revealInFileManager(const QStringList& paths);

} // namespace kestrune
