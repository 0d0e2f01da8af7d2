#include "app/launch_arguments.h"

#include <algorithm>
#include <iterator>

namespace kestrune {

namespace {

struct Entry {
    const char* name;
    const char* value; // empty for a flag
    const char* description;
};

// The options of Qt's own that desktops, session managers and X scripts pass; QApplication reads
// them. Each takes one or two leading dashes, as Qt does.
constexpr Entry qtOptions[] = {
    {"-platform", "NAME", "The Qt platform plugin (xcb, wayland, offscreen, ...)."},
    {"-platformtheme", "NAME", "The Qt platform theme."},
    {"-display", "DISPLAY", "The X display to open."},
    {"-geometry", "GEOMETRY", "The window's size and place (X11), as WxH+X+Y."},
    {"-qwindowgeometry", "GEOMETRY", "The window's size and place, as WxH+X+Y."},
    {"-style", "STYLE", "The widget style, also as -style=STYLE."},
    {"-stylesheet", "FILE", "A Qt style sheet, also as -stylesheet=FILE."},
    {"-session", "ID", "The session to restore (given by a session manager)."},
    {"-reverse", "", "Lays the window out right to left."},
};

// The two Qt options that also take their value after "=".
constexpr const char* joinedValueOptions[] = {"-style", "-stylesheet"};

constexpr Entry environmentVariables[] = {
    {"KESTRUNE_DEMO", "1", "Shows the built-in demo console; no device is needed."},
    {"KESTRUNE_DEMO_DOCTOR", "1", "In demo mode, also opens Device Doctor."},
    {"KESTRUNE_SWITCH_SIMULATOR_ROOT", "FOLDER", "Connects to the switch simulator on this volume."},
    {"KESTRUNE_ENVIRONMENT", "staging", "A staging launch, with settings and state of its own."},
    {"KESTRUNE_STORAGE_ROOT", "FOLDER", "The state folder of a demo, simulator or staging launch."},
    {"KESTRUNE_MTP_CHUNK_MIB", "N", "The transfer chunk size, 1 to 16 MiB (default 8)."},
    {"KESTRUNE_SWITCH_SIMULATOR_MIB_S", "N", "The simulated transfer rate, 1 to 200 MiB/s (default 30)."},
};

const Entry* qtOption(const QString& name) {
    const auto found = std::find_if(std::begin(qtOptions), std::end(qtOptions), [&name](const Entry& option) {
        return name == QLatin1String(option.name);
    });
    return found == std::end(qtOptions) ? nullptr : found;
}

// "--platform" reads as "-platform", as Qt reads it.
QString singleDashed(const QString& argument) {
    return argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
}

bool takesJoinedValue(const QString& argument) {
    return std::any_of(std::begin(joinedValueOptions), std::end(joinedValueOptions),
                       [&argument](const char* name) {
                           return argument.startsWith(QLatin1String(name) + QLatin1Char('='));
                       });
}

using Rows = QList<QPair<QString, QString>>;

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
        if (argument == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") ||
            argument == QLatin1String("--"))
            return refused(QStringLiteral("unexpected argument \"%1\"").arg(argument));
        const QString option = singleDashed(argument);
        if (takesJoinedValue(option))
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
        {QStringLiteral("--help"), QStringLiteral("Shows this help.")},
        {QStringLiteral("--agent METHOD ..."),
         QStringLiteral("Runs the command-line client for local automation (kestrune --agent --help).")},
    };
    Rows qt;
    for (const Entry& option : qtOptions)
        qt.append({QLatin1String(option.name) +
                       (*option.value ? QLatin1Char(' ') + QLatin1String(option.value) : QString()),
                   QLatin1String(option.description)});
    Rows environment;
    for (const Entry& variable : environmentVariables)
        environment.append({QLatin1String(variable.name) + QLatin1Char('=') + QLatin1String(variable.value),
                            QLatin1String(variable.description)});
    qsizetype width = 0;
    for (const Rows* rows : std::initializer_list<const Rows*>{&options, &qt, &environment}) {
        for (const auto& row : *rows)
            width = std::max(width, row.first.size());
    }
    return QStringLiteral("Usage: kestrune [OPTION...]\n"
                          "Manages a game console over USB in a window.\n\nOptions:\n") +
           table(options, width) + QStringLiteral("\nQt options (also with two leading dashes):\n") +
           table(qt, width) + QStringLiteral("\nEnvironment variables:\n") + table(environment, width);
}

} // namespace kestrune
