#include "app/kestrune_fonts.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

struct ProcessRun {
    int exitCode;
    QProcess::ExitStatus status;
    QByteArray out, err;
};

ProcessRun runKestrune(const QStringList& arguments) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // A QApplication on a platform that does not exist aborts: the client must never make one.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRUNE_BINARY), arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), process.exitStatus(), process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

TEST(ProcessEntry, AgentAnywhereRunsTheClientWithoutAWindow) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--agent"), QStringLiteral("device.status")},
          QStringList{QStringLiteral("device.status"), QStringLiteral("--socket"), QStringLiteral("/x"),
                      QStringLiteral("--agent")}}) {
        const ProcessRun run = runKestrune(arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("Usage: Kestrune --agent METHOD [options]."));
    }
}

TEST(KestruneFonts, LooksInTheFontsFolderFirstThenTheResourceFolder) {
    EXPECT_EQ(KestruneFonts::fontNames().first(), QStringLiteral("VictorMono-Regular"));
    EXPECT_EQ(KestruneFonts::fontCandidates(QStringLiteral("/r"), QStringLiteral("VictorMono-Bold")),
              (QStringList{QStringLiteral("/r/fonts/VictorMono-Bold.ttf"),
                           QStringLiteral("/r/VictorMono-Bold.ttf")}));
    KestruneFonts::registerFonts(); // a missing font is skipped silently
}
