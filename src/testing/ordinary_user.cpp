#include "testing/ordinary_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune::testing {

namespace {

constexpr uid_t ordinaryUser = 65534;
constexpr gid_t ordinaryGroup = 65534;
// The child's exit status when it could not become the ordinary user, as env(1) uses for its own
// failures; what it wrote then starts with switchRefused.
constexpr int switchFailed = 125;
constexpr char switchRefused[] = "cannot become uid 65534: ";
// Set for the child, which must no longer be root when it reads it.
constexpr char childMark[] = "KESTRUNE_TEST_AS_ORDINARY_USER";

void say(const char* text) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Runs in the forked child just before it executes this program again. The parent has other
// threads whose locks the child may find held, so only bare system calls here; the raw calls change
// the calling thread alone, which is all the child has.
void becomeOrdinaryUser() {
    const char* failed = nullptr;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0)
        failed = "setgroups";
    else if (::syscall(SYS_setresgid, ordinaryGroup, ordinaryGroup, ordinaryGroup) != 0)
        failed = "setresgid";
    else if (::syscall(SYS_setresuid, ordinaryUser, ordinaryUser, ordinaryUser) != 0)
        failed = "setresuid";
    if (failed == nullptr)
        return;
    char number[16];
    char* digit = number + sizeof number;
    *--digit = '\0';
    int error = errno;
    do {
        *--digit = char('0' + error % 10);
        error /= 10;
    } while (error > 0);
    say(switchRefused);
    say(failed);
    say(" failed with errno ");
    say(digit);
    say("\n");
    ::_exit(switchFailed);
}

void skipTest(const std::string& reason) {
    [&reason] { GTEST_SKIP() << reason; }();
}

// Makes a folder that the child alone may use. Answers the errno of the step that failed, named in
// `step`; 0 once done.
int makeChildFolder(const QString& path, const char*& step) {
    const QByteArray encoded = QFile::encodeName(path);
    step = "mkdir";
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    step = "chown";
    if (::chown(encoded.constData(), ordinaryUser, ordinaryGroup) != 0)
        return errno;
    step = "chmod";
    if (::chmod(encoded.constData(), 0700) != 0)
        return errno;
    return 0;
}

// Makes the child's end this test's: its failures with all it printed, or its skip.
void reportChild(QProcess& child, const QString& test) {
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    const std::string said =
        ("\n--- the child's output ---\n" + output + "\n--- its error output ---\n" + errors).toStdString();
    const std::string who = "as uid " + std::to_string(ordinaryUser);

    if (child.error() == QProcess::FailedToStart) {
        ADD_FAILURE() << "cannot run this program again " << who << ": " << child.errorString().toStdString()
                      << said;
    } else if (child.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the test crashed " << who << said;
    } else if (child.exitCode() == switchFailed && errors.startsWith(QLatin1String(switchRefused))) {
        skipTest("root cannot become another user here, and root is refused nothing: " +
                 errors.trimmed().toStdString());
    } else if (child.exitCode() == 0 && output.contains(QStringLiteral("[  SKIPPED ] %1 (").arg(test))) {
        skipTest("skipped " + who + said);
    } else if (child.exitCode() != 0 || !output.contains(QStringLiteral("[       OK ] %1 (").arg(test))) {
        ADD_FAILURE() << "the test failed " << who << " (exit code " << child.exitCode() << ")" << said;
    }
}

} // namespace

bool ranAsOrdinaryUser() {
    if (::geteuid() != 0)
        return false;
    if (qEnvironmentVariableIsSet(childMark)) {
        ADD_FAILURE() << "the child meant to run as uid " << ordinaryUser << " is still root";
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name =
        QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child runs the one test it is named, whole, and writes no report over the parent's.
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QLatin1String("GTEST_")))
            environment.remove(key);
    }
    environment.remove(QStringLiteral("USER"));
    environment.remove(QStringLiteral("LOGNAME"));
    environment.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        ADD_FAILURE() << "no scratch folder for the child: " << scratch.errorString().toStdString();
        return true;
    }
    const std::pair<const char*, const char*> folders[] = {
        {nullptr, ""},
        {"HOME", "home"},
        {"TMPDIR", "tmp"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [variable, folder] : folders) {
        const QString path = *folder ? scratch.filePath(QString::fromLatin1(folder)) : scratch.path();
        const char* step = nullptr;
        if (const int error = makeChildFolder(path, step); error != 0) {
            const std::string failed =
                std::string(step) + " " + path.toStdString() + ": " + std::strerror(error);
            // A user namespace that maps root alone has no uid 65534 to become.
            if (error == EINVAL && std::strcmp(step, "chown") == 0)
                skipTest("root cannot become another user here, and root is refused nothing: " + failed);
            else
                ADD_FAILURE() << "cannot make a folder for the child: " << failed;
            return true;
        }
        if (variable)
            environment.insert(QString::fromLatin1(variable), path);
    }

    // This very program, reached through /proc since its folder may be closed to the ordinary user,
    // under its own name, which the application's name and its temporary files' names come from.
    const QString program = scratch.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::link(QStringLiteral("/proc/self/exe"), program)) {
        ADD_FAILURE() << "cannot link " << program.toStdString() << " to /proc/self/exe";
        return true;
    }

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(scratch.path());
    child.setStandardInputFile(QProcess::nullDevice());
    child.setChildProcessModifier(becomeOrdinaryUser);
    child.start(program,
                {QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_color=no"), QStringLiteral("--gtest_brief=0")});
    child.waitForFinished(-1);
    reportChild(child, name);
    return true;
}

} // namespace kestrune::testing
