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
        // What QGuiApplication and QApplication read, each with one dash or two.
        {{"-platform", "offscreen"}, Outcome::launch, ""},
        {{"--platform", "xcb:nograb", "-display", ":99"}, Outcome::launch, ""},
        {{"-platformpluginpath", "/opt/plugins", "--platformtheme", "gtk3"}, Outcome::launch, ""},
        {{"-plugin", "evdevtouch", "-plugin", "tslib"}, Outcome::launch, ""},
        {{"-qwindowgeometry", "1x1", "-qwindowtitle", "Title", "--qwindowicon", "icon.png"},
         Outcome::launch,
         ""},
        {{"-style=fusion", "--style", "fusion", "-stylesheet=a.qss", "-stylesheet", "b.qss"},
         Outcome::launch,
         ""},
        {{"--style=fusion", "--stylesheet=c.qss"}, Outcome::launch, ""},
        {{"-session", "1a2b", "-reverse", "--widgetcount"}, Outcome::launch, ""},
        {{"-qmljsdebugger", "port:1234", "-qmljsdebugger=port:1234,block"}, Outcome::launch, ""},
        {{"-testability", "-qdevel", "--qdebug"}, Outcome::launch, ""},
        // What Qt's X11 plugin reads.
        {{"-geometry", "800x600+0+0", "-title", "Title", "-icon", "icon.png"}, Outcome::launch, ""},
        {{"-name", "kestrune", "--visual", "0x21", "-nograb", "-dograb"}, Outcome::launch, ""},
        // Older X11 options scripts still give: passed on, Qt 6 does nothing with them.
        {{"-sync", "-cmap", "-noxim", "-ncols", "216"}, Outcome::launch, ""},
        {{"-fn", "fixed", "-font", "fixed", "-bg", "white", "-background", "white"}, Outcome::launch, ""},
        {{"-fg", "black", "-foreground", "black", "-btn", "grey", "--button", "grey"}, Outcome::launch, ""},
        {{"-im", "ibus", "-inputstyle", "onthespot"}, Outcome::launch, ""},
        // A value that looks like an option is still the value, as Qt reads it.
        {{"-platformtheme", "--demo"}, Outcome::launch, ""},
        {{"-title", "-h"}, Outcome::launch, ""},
        {{"--help"}, Outcome::help, ""},
        {{"-h"}, Outcome::help, ""},
        {{"-platform", "offscreen", "--help"}, Outcome::help, ""},
        {{"-sync", "-h", "-name", "x"}, Outcome::help, ""},
        {{"--demo"}, Outcome::refused, "kestrune: unknown option \"--demo\"\n"},
        {{"--help", "--demo"}, Outcome::refused, "kestrune: unknown option \"--demo\"\n"},
        {{"-h", "--demo"}, Outcome::refused, "kestrune: unknown option \"--demo\"\n"},
        {{"--h"}, Outcome::refused, "kestrune: unknown option \"--h\"\n"},
        {{"-help"}, Outcome::refused, "kestrune: unknown option \"-help\"\n"},
        {{"---platform", "xcb"}, Outcome::refused, "kestrune: unknown option \"---platform\"\n"},
        // Qt takes "=" only after -style, -stylesheet and -qmljsdebugger.
        {{"-platform=offscreen"}, Outcome::refused, "kestrune: unknown option \"-platform=offscreen\"\n"},
        {{"--name=kestrune"}, Outcome::refused, "kestrune: unknown option \"--name=kestrune\"\n"},
        {{"-reverse=1"}, Outcome::refused, "kestrune: unknown option \"-reverse=1\"\n"},
        {{"-sync=1"}, Outcome::refused, "kestrune: unknown option \"-sync=1\"\n"},
        // Windows-only options of Qt's.
        {{"-dialogs=xp"}, Outcome::refused, "kestrune: unknown option \"-dialogs=xp\"\n"},
        {{"-platform"},
         Outcome::refused,
         "kestrune: the option \"-platform\" needs a value (NAME[:OPTIONS])\n"},
        {{"-reverse", "--style"},
         Outcome::refused,
         "kestrune: the option \"--style\" needs a value (STYLE)\n"},
        {{"-qmljsdebugger"},
         Outcome::refused,
         "kestrune: the option \"-qmljsdebugger\" needs a value (OPTIONS)\n"},
        {{"-nograb", "-name"}, Outcome::refused, "kestrune: the option \"-name\" needs a value (NAME)\n"},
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
// one the program accepts, in every form the help gives it.
TEST(LaunchArguments, HelpListsWhatIsAcceptedAndAcceptsWhatItLists) {
    const QString help = launchHelp();
    for (const char* named :
         {"-h, --help", "--agent", "KESTRUNE_DEMO=1", "KESTRUNE_DEMO_DOCTOR=1",
          "KESTRUNE_SWITCH_SIMULATOR_ROOT=", "KESTRUNE_ENVIRONMENT=staging", "KESTRUNE_STORAGE_ROOT=",
          "KESTRUNE_MTP_CHUNK_MIB=", "KESTRUNE_SWITCH_SIMULATOR_MIB_S=", "-platform NAME", "-display DISPLAY",
          "-style STYLE", "-name NAME", "-sync", "-nograb", "-qwindowtitle TITLE", "-qwindowicon FILE",
          "-platformpluginpath PATH"})
        EXPECT_TRUE(help.contains(QLatin1String(named))) << named;

    // "  -option[, -alias] [VALUE]   What it does." in the sections of Qt's options.
    static const QRegularExpression line(QStringLiteral("^  (-\\w+(?:, -\\w+)*)( [A-Z][A-Z:\\[\\]]*)?  "),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression joined(QStringLiteral("also as (-\\w+)="));
    int sections = 0;
    for (const QString& section : help.split(QStringLiteral("\n\n"))) {
        if (!section.contains(QLatin1String("options")) || section.startsWith(QLatin1String("Options")))
            continue;
        ++sections;
        // Every row of the section is read.
        EXPECT_EQ(section.count(line), section.count(QStringLiteral("\n  -"))) << section.toStdString();
        for (auto match = line.globalMatch(section); match.hasNext();) {
            const auto row = match.next();
            for (const QString& name : row.captured(1).split(QStringLiteral(", "))) {
                for (const QString& dashes : {QString(), QStringLiteral("-")}) {
                    QStringList given{dashes + name};
                    if (!row.captured(2).isEmpty())
                        given << QStringLiteral("value");
                    EXPECT_EQ(read(given).outcome, Outcome::launch)
                        << given.join(QLatin1Char(' ')).toStdString();
                    // Without its value it is refused, not read as a flag.
                    if (given.size() == 2) {
                        EXPECT_EQ(read({given.first()}).outcome, Outcome::refused) << name.toStdString();
                    }
                }
            }
        }
        for (auto match = joined.globalMatch(section); match.hasNext();) {
            const QString given = match.next().captured(1) + QStringLiteral("=value");
            EXPECT_EQ(read({given}).outcome, Outcome::launch) << given.toStdString();
        }
    }
    EXPECT_EQ(sections, 3) << help.toStdString();
}
