#include "app/launch_arguments.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

using Outcome = LaunchArguments::Outcome;

LaunchArguments read(const QStringList& arguments) {
    return readLaunchArguments(QStringList{QStringLiteral("kestrune")} + arguments);
}

} // namespace

TEST(LaunchArguments, AcceptsQtOptionsAndHelpAndRefusesEverythingElse) {
    const struct {
        QStringList arguments;
        Outcome outcome;
        const char* why; // what a refusal says first
    } cases[] = {
        {{}, Outcome::launch, ""},
        {{"-platform", "offscreen"}, Outcome::launch, ""},
        {{"--platform", "xcb", "-display", ":99"}, Outcome::launch, ""},
        {{"-style=fusion", "--style", "fusion", "-stylesheet=a.qss", "-stylesheet", "b.qss"},
         Outcome::launch,
         ""},
        {{"-session", "1a2b", "-reverse", "-geometry", "800x600+0+0", "-qwindowgeometry", "1x1"},
         Outcome::launch,
         ""},
        // A value that looks like an option is still the value, as Qt reads it.
        {{"-platformtheme", "--demo"}, Outcome::launch, ""},
        {{"--help"}, Outcome::help, ""},
        {{"-platform", "offscreen", "--help"}, Outcome::help, ""},
        {{"--demo"}, Outcome::refused, "kestrune: unknown option \"--demo\"\n"},
        {{"--help", "--demo"}, Outcome::refused, "kestrune: unknown option \"--demo\"\n"},
        {{"-h"}, Outcome::refused, "kestrune: unknown option \"-h\"\n"},
        {{"---platform", "xcb"}, Outcome::refused, "kestrune: unknown option \"---platform\"\n"},
        {{"-platform=offscreen"}, Outcome::refused, "kestrune: unknown option \"-platform=offscreen\"\n"},
        {{"-reverse=1"}, Outcome::refused, "kestrune: unknown option \"-reverse=1\"\n"},
        {{"-platform"}, Outcome::refused, "kestrune: the option \"-platform\" needs a value (NAME)\n"},
        {{"-reverse", "--style"},
         Outcome::refused,
         "kestrune: the option \"--style\" needs a value (STYLE)\n"},
        {{"demo"}, Outcome::refused, "kestrune: unexpected argument \"demo\"\n"},
        {{"-"}, Outcome::refused, "kestrune: unexpected argument \"-\"\n"},
        {{"--", "-reverse"}, Outcome::refused, "kestrune: unexpected argument \"--\"\n"},
        {{""}, Outcome::refused, "kestrune: unexpected argument \"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const LaunchArguments launch = read(c.arguments);
        EXPECT_EQ(launch.outcome, c.outcome);
        switch (c.outcome) {
        case Outcome::launch:
            EXPECT_EQ(launch.text, QString());
            break;
        case Outcome::help:
            EXPECT_EQ(launch.exitStatus(), 0);
            EXPECT_EQ(launch.text, launchHelp());
            break;
        case Outcome::refused:
            EXPECT_EQ(launch.exitStatus(), 2);
            // Why, then what the program accepts.
            EXPECT_EQ(launch.text, QLatin1String(c.why) + QLatin1Char('\n') + launchHelp());
            break;
        }
    }
}

// The help names the agent, itself and every variable the README gives; each option it lists is
// one the program accepts.
TEST(LaunchArguments, HelpListsWhatIsAcceptedAndAcceptsWhatItLists) {
    const QString help = launchHelp();
    for (const char* named :
         {"--help", "--agent", "KESTRUNE_DEMO=1", "KESTRUNE_DEMO_DOCTOR=1", "KESTRUNE_SWITCH_SIMULATOR_ROOT=",
          "KESTRUNE_ENVIRONMENT=staging", "KESTRUNE_STORAGE_ROOT=", "KESTRUNE_MTP_CHUNK_MIB=",
          "KESTRUNE_SWITCH_SIMULATOR_MIB_S=", "-platform NAME", "-display DISPLAY", "-style STYLE"})
        EXPECT_TRUE(help.contains(QLatin1String(named))) << named;

    // "  -option VALUE   What it does." under "Qt options".
    const QString qtSection =
        help.section(QStringLiteral("Qt options"), 1).section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression line(QStringLiteral("^  (-\\w+)( [A-Z]+)?  "),
                                         QRegularExpression::MultilineOption);
    int listed = 0;
    for (auto match = line.globalMatch(qtSection); match.hasNext(); ++listed) {
        const auto option = match.next();
        QStringList arguments{option.captured(1)};
        if (!option.captured(2).isEmpty())
            arguments << QStringLiteral("value");
        for (const QString& dashes : {QString(), QStringLiteral("-")}) {
            QStringList given = arguments;
            given.first().prepend(dashes);
            EXPECT_EQ(read(given).outcome, Outcome::launch) << given.join(QLatin1Char(' ')).toStdString();
        }
    }
    EXPECT_GE(listed, 3) << qtSection.toStdString();
}
