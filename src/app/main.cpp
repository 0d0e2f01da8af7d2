#include "app/agent_entry.h"
#include "app/app_container.h"
#include "app/kestrune_fonts.h"
#include "app/launch_arguments.h"
#include "app/main_menu.h"
#include "app/main_window_assembly.h"
#include "app/main_window_shell.h"
#include "app/quit_coordinator.h"
#include "app/shortcut_help_sheet.h"
#include "base/app_configuration.h"
#include "base/kestrune_runtime.h"
#include "base/qt_own_settings.h"
#include "ui/desktop_style.h"
#include "ui/view_environment.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_view.h"

#include <QApplication>
#include <cstdio>

using namespace kestrune;

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The agent client runs without a display: decide before any QApplication exists.
    if (hasAgentArgument(argc, argv))
        return runAgentClient(arguments);
    // Help, or an argument the window does not know, ends here: nothing is read or written yet.
    const LaunchArguments launch = readLaunchArguments(arguments);
    if (launch.outcome != LaunchArguments::Outcome::launch) {
        std::FILE* stream = launch.outcome == LaunchArguments::Outcome::help ? stdout : stderr;
        std::fputs(launch.text.toLocal8Bit().constData(), stream);
        return launch.exitStatus();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dev.vardel.Kestrune"));
    // Closing the window asks to quit; the process ends when the run-time has stopped.
    QApplication::setQuitOnLastWindowClosed(false);
    KestruneFonts::registerFonts();

    const AppConfiguration configuration =
        AppConfiguration::current(AppConfiguration::processEnvironment(), KestruneRuntime::isTesting());
    // Before any file dialog reads Qt's own settings.
    QtOwnSettings::keepIn(QtOwnSettings::folderForLaunch(configuration));
    AppContainer container(configuration);
    QuitCoordinator quit(container.runtime());
    quit.handleTerminationSignals();

    QApplication::setStyle(makeDesktopStyle());
    ViewEnvironment environment(makePortalColorSchemeSource());
    environment.applyToApplication();
    MainWindowShell window(&environment,
                           [&container] { return new MainRootView(MainWindowAssembly::context(container)); });
    MainWindowAssembly assembly(container, window);
    quit.watchWindow(&window);
    QObject::connect(&window, &MainWindowShell::contentAppeared, &container.runtime(), &AppRuntime::start);
    window.show();
    return app.exec();
}
