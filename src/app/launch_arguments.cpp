#include "app/launch_arguments.h"

#include <algorithm>
#include <iterator>

namespace kestrune {

namespace {

struct Entry {
    const char* name;
    const char* alias; // another name of the same option, or empty
    const char* value; // empty for a flag
    bool joinedValue;  // Qt also reads the value after "=", as in -style=fusion
    const char* description;
};

// Qt's own options, each passed on to QApplication as given. Qt reads them with one leading dash or
// two, and their value from the next argument ("=" only where it says so); these are the ones Qt
// 6.4's core, GUI and widgets read on every platform.
constexpr Entry qtOptions[] = {
    {"-platform", "", "NAME[:OPTIONS]", false, "The Qt platform plugin (xcb, wayland, offscreen, ...)."},
    {"-platformpluginpath", "", "PATH", false, "Where Qt looks for platform plugins."},
    {"-platformtheme", "", "NAME", false, "The Qt platform theme."},
    {"-plugin", "", "NAME", false, "A further Qt plugin to load; may be given more than once."},
    {"-qwindowgeometry", "", "GEOMETRY", false, "The window's size and place, as WxH+X+Y."},
    {"-qwindowtitle", "", "TITLE", false, "The window's title."},
    {"-qwindowicon", "", "FILE", false, "The window's icon."},
    {"-style", "", "STYLE", true, "The widget style, also as -style=STYLE."},
    {"-stylesheet", "", "FILE", true, "A Qt style sheet, also as -stylesheet=FILE."},
    {"-reverse", "", "", false, "Lays the window out right to left."},
    {"-session", "", "ID", false, "The session to restore (given by a session manager)."},
    {"-widgetcount", "", "", false,
     "Tells at exit how many widgets were left and how many there were at most."},
    {"-qmljsdebugger", "", "OPTIONS", true, "Qt's QML debugger, also as -qmljsdebugger=OPTIONS."},
    {"-testability", "", "", false, "Loads Qt's testability plugin, for interface test tools."},
    {"-qdevel", "-qdebug", "", false, "Accepted and ignored by Qt."},
};

// The options Qt's X11 plugin reads; -geometry, -title and -icon only once it is the platform.
constexpr Entry x11Options[] = {
    {"-display", "", "DISPLAY", false, "The X display to open."},
    {"-geometry", "", "GEOMETRY", false, "The window's size and place, as WxH+X+Y."},
    {"-title", "", "TITLE", false, "The window's title."},
    {"-icon", "", "FILE", false, "The window's icon."},
    {"-name", "", "NAME", false, "The window's X resource name."},
    {"-visual", "", "ID", false, "The X visual to use."},
    {"-nograb", "", "", false, "Never grabs the mouse or the keyboard."},
    {"-dograb", "", "", false, "Grabs them even under a debugger."},
};

// The X11 options of Qt 4 that desktop files and scripts may still give. Qt 6 reads none of them:
// they are accepted so that such a launch starts, and passed on like the rest.
constexpr Entry olderX11Options[] = {
    {"-sync", "", "", false, "Synchronous X calls, for debugging."},
    {"-fn", "-font", "FONT", false, "The application font."},
    {"-bg", "-background", "COLOR", false, "The background colour."},
    {"-fg", "-foreground", "COLOR", false, "The text colour."},
    {"-btn", "-button", "COLOR", false, "The button colour."},
    {"-ncols", "", "COUNT", false, "The colours of an 8-bit display."},
    {"-cmap", "", "", false, "A private colour map on an 8-bit display."},
    {"-im", "", "SERVER", false, "The X input method server."},
    {"-inputstyle", "", "STYLE", false, "The X input method style."},
    {"-noxim", "", "", false, "No X input method."},
};

constexpr Entry environmentVariables[] = {
    {"KESTRUNE_DEMO", "", "1", false, "Shows the built-in demo console; no device is needed."},
    {"KESTRUNE_DEMO_DOCTOR", "", "1", false, "In demo mode, also opens Device Doctor."},
    {"KESTRUNE_SWITCH_SIMULATOR_ROOT", "", "FOLDER", false,
     "Connects to the switch simulator on this volume."},
    {"KESTRUNE_ENVIRONMENT", "", "staging", false, "A staging launch, with settings and state of its own."},
    {"KESTRUNE_STORAGE_ROOT", "", "FOLDER", false,
     "The state folder of a demo, simulator or staging launch."},
    {"KESTRUNE_MTP_CHUNK_MIB", "", "N", false, "The transfer chunk size, 1 to 16 MiB (default 8)."},
    {"KESTRUNE_SWITCH_SIMULATOR_MIB_S", "", "N", false,
     "The simulated transfer rate, 1 to 200 MiB/s (default 30)."},
};

template <typename Visit> void forEachQtOption(Visit visit) {
    for (const Entry& option : qtOptions)
        visit(option);
    for (const Entry& option : x11Options)
        visit(option);
    for (const Entry& option : olderX11Options)
        visit(option);
}

const Entry* qtOption(const QString& name) {
    const Entry* found = nullptr;
    forEachQtOption([&](const Entry& option) {
        if (!found &&
            (name == QLatin1String(option.name) || (*option.alias && name == QLatin1String(option.alias))))
            found = &option;
    });
    return found;
}

// "--platform" reads as "-platform", as Qt reads it.
QString singleDashed(const QString& argument) {
    return argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
}

// "-style=fusion" and the like: an option that also takes its value after "=".
bool isJoinedValue(const QString& option) {
    const qsizetype equals = option.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    const Entry* known = qtOption(option.left(equals));
    return known && known->joinedValue;
}

using Rows = QList<QPair<QString, QString>>;

Rows rows(const Entry* begin, const Entry* end, const QString& between) {
    Rows listed;
    for (const Entry* entry = begin; entry != end; ++entry) {
        QString names = QLatin1String(entry->name);
        if (*entry->alias)
            names += QStringLiteral(", ") + QLatin1String(entry->alias);
        if (*entry->value)
            names += between + QLatin1String(entry->value);
        listed.append({names, QLatin1String(entry->description)});
    }
    return listed;
}

// One column of names, as wide as the widest in any of the help's tables.
QString table(const Rows& rows, qsizetype width) {
    QString text;
    for (const auto& row : rows)
        text += QStringLiteral("  ") + row.first.leftJustified(width + 2) + row.second + QLatin1Char('\n');
    return text;
}

LaunchArguments refused(const QString& why) {
    return {LaunchArguments::Outcome::refused,
            QStringLiteral("kestrune: ") + why + QStringLiteral("\n\n") + launchHelp()};
}

} // namespace

LaunchArguments readLaunchArguments(const QStringList& arguments) {
    bool help = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") ||
            argument == QLatin1String("--"))
            return refused(QStringLiteral("unexpected argument \"%1\"").arg(argument));
        const QString option = singleDashed(argument);
        if (isJoinedValue(option))
            continue;
        const Entry* known = qtOption(option);
        if (!known)
            return refused(QStringLiteral("unknown option \"%1\"").arg(argument));
        if (*known->value) {
            if (i + 1 >= arguments.size())
                return refused(QStringLiteral("the option \"%1\" needs a value (%2)")
                                   .arg(argument, QLatin1String(known->value)));
            ++i;
        }
    }
    if (help)
        return {LaunchArguments::Outcome::help, launchHelp()};
    return {};
}

QString launchHelp() {
    const Rows options{
        {QStringLiteral("-h, --help"), QStringLiteral("Shows this help.")},
        {QStringLiteral("--agent METHOD ..."),
         QStringLiteral("Runs the command-line client for local automation (kestrune --agent --help).")},
    };
    const QString space(QLatin1Char(' '));
    const Rows qt = rows(std::begin(qtOptions), std::end(qtOptions), space);
    const Rows x11 = rows(std::begin(x11Options), std::end(x11Options), space);
    const Rows olderX11 = rows(std::begin(olderX11Options), std::end(olderX11Options), space);
    const Rows environment =
        rows(std::begin(environmentVariables), std::end(environmentVariables), QStringLiteral("="));
    qsizetype width = 0;
    for (const Rows* table : {&options, &qt, &x11, &olderX11, &environment})
        for (const auto& row : *table)
            width = std::max(width, row.first.size());
    return QStringLiteral("Usage: kestrune [OPTION...]\n"
                          "Manages a game console over USB in a window.\n\nOptions:\n") +
           table(options, width) +
           QStringLiteral("\nQt options, passed on to Qt (each also with two leading dashes):\n") +
           table(qt, width) + QStringLiteral("\nX11 options, read by Qt on X11:\n") + table(x11, width) +
           QStringLiteral("\nOlder X11 options, accepted and passed on (Qt 6 ignores them):\n") +
           table(olderX11, width) + QStringLiteral("\nEnvironment variables:\n") + table(environment, width);
}

} // namespace kestrune
