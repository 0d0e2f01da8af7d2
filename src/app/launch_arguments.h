#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// What the window's command line asks for, read before any QApplication exists: an argument the
// program does not know is refused before anything is read or written. "--agent" is decided
// before this (see agent_entry.h).
struct LaunchArguments {
    enum class Outcome { launch, help, refused };
    Outcome outcome = Outcome::launch;
    // For help: the help, for standard output. For a refusal: why and the help, for standard error.
    QString text;

    // The process exit status of help (0) or of a refusal (2).
    int exitStatus() const { return outcome == Outcome::refused ? 2 : 0; }
};

// `arguments` as main() gets them, the program's name first.
LaunchArguments readLaunchArguments(const QStringList& arguments);

// What the window accepts: its options, the Qt options it passes on, and the environment variables
// that choose its launch mode and tune it.
QString launchHelp();

} // namespace kestrune
