/*
 * Drives the diagnostic log against real files in temporary folders. A pinned clock, UTC and a
 * fixed process id make file names, timestamps and whole file contents predictable, so they can be
 * compared as exact text. Most fixture tests append lines, wait until the background writer has
 * finished, and then look at the disk and at the collected fallback lines, because a failed write
 * is reported there and not to the caller. The redaction, escaping and pruning tests call static
 * functions directly. The last groups work on state of the whole process: the shared log, static
 * destruction at exit and an environment variable that has to be put back.
 */
#include "base/kestrune_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;

namespace {

// A typed error with values that are easy to spot in a line: the domain and code are expected in
// the log as "domain=D code=4", while the description must not show up.
class FakeError : public KestruneError {
public:
    QString errorDomain() const override { return QStringLiteral("D"); }
    long errorCode() const override { return 4; }
    QString englishDescription() const override { return QStringLiteral("secret text of the error"); }
};

// The trailing "Z" in the text makes Qt read it as UTC. Without it the text would be taken as
// local time, and the expected names and timestamps would depend on the machine.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

mode_t modeOf(const QString& path) {
    // Uses lstat, so a link in place of the item would report its own mode and not its target's.
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
    // with 0700 fails when one of those is set as well. After a failed call the zeroed struct
    // gives mode 0.
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with expected text fails
    // without a separate check that the file exists.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class KestruneLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths
        // below a temporary folder that was not made.
        ASSERT_TRUE(temp.isValid());
        // Only the path is set here. The folder itself is not made, so in tests that do not
        // prepare it the log has to create it.
        root = temp.path() + QStringLiteral("/Logs");
        setNow("2026-12-10T22:25:28Z");
    }

    void setNow(const char* text) { now = utc(text).toMSecsSinceEpoch(); }

    // The two callbacks hold a pointer to the fixture, so a log made from this environment must be
    // gone before the fixture is. The tests ensure this by keeping the log in a local variable of
    // the test body.
    KestruneLog::Environment environment(const QString& logRoot) {
        KestruneLog::Environment result;
        result.rootPath = logRoot;
        result.clock = [this] { return QDateTime::fromMSecsSinceEpoch(now.load(), QTimeZone::utc()); };
        result.timeZone = QTimeZone::utc();
        result.processId = 4711;
        result.homePath = QStringLiteral("/home/tester");
        result.systemLog = [this](const QString& line) {
            // Fallback lines can arrive on the log's writer thread while the test thread reads
            // them, so both sides take the same mutex.
            std::lock_guard lock(mutex);
            systemLines.append(line);
        };
        // Off by default, because the pinned date would make a pruning run remove old day folders
        // that a test has set up itself.
        result.prunesOnFirstLine = false;
        return result;
    }

    std::unique_ptr<KestruneLog> makeLog() { return std::make_unique<KestruneLog>(environment(root)); }

    // The name is the launch time and the process id: 22:25:28 from SetUp and 4711 give
    // "22-25-28-p4711.log". It does not follow setNow(), so a test that launches at another time
    // has to build its own name. The root is read at each call and may be changed before the log
    // is made.
    QString launchFile(const QString& day = QStringLiteral("2026-12-10")) const {
        return root + QLatin1Char('/') + day + QStringLiteral("/22-25-28-p4711.log");
    }

    // One text, so that a failure prints readably.
    std::string fallbackLines() {
        std::lock_guard lock(mutex);
        return systemLines.join(u'\n').toStdString();
    }

    QTemporaryDir temp;
    QString root;
    // Atomic because the test moves the clock while the writer thread may be reading it.
    std::atomic<qint64> now{0};
    std::mutex mutex;
    QStringList systemLines;
};

} // namespace

TEST_F(KestruneLogTest, WritesRedactedOneLineMessagesInOrder) {
    auto log = makeLog();
    log->append(KestruneLog::Level::info, QStringLiteral("transfer.ok bytes=5"));
    log->append(KestruneLog::Level::warn, QStringLiteral("upload.started path=/Users/a/b.txt size=3"));
    log->append(KestruneLog::Level::info, QStringLiteral("agent.request Token=abc"));
    log->append(KestruneLog::Level::info, QStringLiteral("first\nsecond\rthird"));
    // The error is a temporary that is gone at the end of this statement, while its line may still
    // be queued. The log therefore has to take what it needs from the error before appendError()
    // returns.
    log->appendError(FakeError{}, QStringLiteral("transfer-journal.persist.failed"));
    log->appendError(std::runtime_error("boom"), QStringLiteral("store.load.failed"));
    log->appendError(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)),
                     QStringLiteral("store.read.failed"));
    log->waitForQueuedLines();

    // Comparing the whole file checks the order of the lines and that nothing else was written.
    // "size=3" is missing from the second line because redaction takes everything after the first
    // sensitive key, and the two line breaks in "first\nsecond\rthird" have become one blank each.
    EXPECT_EQ(
        QString::fromUtf8(contentsOf(launchFile())),
        QStringLiteral("[2026-12-10T22:25:28Z] [INFO] transfer.ok bytes=5\n"
                       "[2026-12-10T22:25:28Z] [WARN] upload.started path=<redacted>\n"
                       "[2026-12-10T22:25:28Z] [INFO] agent.request Token=<redacted>\n"
                       "[2026-12-10T22:25:28Z] [INFO] first second third\n"
                       "[2026-12-10T22:25:28Z] [ERROR] domain=D code=4 transfer-journal.persist.failed "
                       "description=<redacted>\n"
                       "[2026-12-10T22:25:28Z] [ERROR] domain=std::runtime_error code=0 store.load.failed "
                       "description=<redacted>\n"
                       "[2026-12-10T22:25:28Z] [ERROR] domain=generic code=2 store.read.failed "
                       "description=<redacted>\n"));
    EXPECT_EQ(fallbackLines(), "");
}

TEST(KestruneLogRedaction, RedactsFromTheFirstSensitiveKeyOfEachLine) {
    // A key counts when it stands alone or follows a hyphen, as in "remote-path=", and in either
    // case. After an underscore or letters it is part of a longer word, so "local_path=" and
    // "filesize=" stay. Only "\n" separates lines here: "\r" turns into a blank, so in the last
    // case "two bytes=2\rthree to=y" is one line that is redacted from "to=" on.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("path=/Users/a/b.txt size=3"), QStringLiteral("path=<redacted>")},
        {QStringLiteral("Token=abc"), QStringLiteral("Token=<redacted>")},
        {QStringLiteral("transfer.ok bytes=5"), QStringLiteral("transfer.ok bytes=5")},
        {QStringLiteral("move remote-path=x bytes=1"), QStringLiteral("move remote-path=<redacted>")},
        {QStringLiteral("move local_path=x"), QStringLiteral("move local_path=x")},
        {QStringLiteral("stat filesize=x"), QStringLiteral("stat filesize=x")},
        {QStringLiteral("a bytes=1 NAME=x path=y"), QStringLiteral("a bytes=1 NAME=<redacted>")},
        {QStringLiteral("a path=<redacted>"), QStringLiteral("a path=<redacted>")},
        {QStringLiteral("one name=x\ntwo bytes=2\rthree to=y"),
         QStringLiteral("one name=<redacted>\ntwo bytes=2 three to=<redacted>")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(KestruneLog::redactDiagnosticText(input), expected) << input.toStdString();
        // Redacting twice must change nothing, since a report redacts lines that were already
        // redacted when they were written.
        EXPECT_EQ(KestruneLog::redactDiagnosticText(expected), expected) << "twice: " << input.toStdString();
    }
}

// Escaping has to come before redaction. In a message "path=a\nb", redacting first would stop at
// the line break and leave "b" readable on a second line; with the break turned into a blank
// first, the whole rest is covered by "path=<redacted>".
TEST(KestruneLogRedaction, ControlCharactersCannotForgeLinesOrSlipPastRedaction) {
    // Each line break becomes its own blank, so "\r\n" gives two. The vertical tab, the form feed
    // and the Unicode breaks U+0085, U+2028 and U+2029 count as breaks too. Other control
    // characters become two upper-case hex digits, such as ESC to "\x1B", which also stops
    // terminal sequences from working when the log is shown. A tab is kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("device.seen label=A\nname=B"), QStringLiteral("device.seen label=A name=B")},
        {QStringLiteral("a\r\nb\vc\fd") + QChar(0x85) + QStringLiteral("e") + QChar(0x2028) +
             QStringLiteral("f") + QChar(0x2029),
         QStringLiteral("a  b c d e f ")},
        {QStringLiteral("x\x1b[2Jy\x07z"), QStringLiteral("x\\x1B[2Jy\\x07z")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("del") + QChar(0x7F) + QChar(0x9B),
         QStringLiteral("nul\\x00del\\x7F\\x9B")},
        {QStringLiteral("tab\tstays"), QStringLiteral("tab\tstays")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(KestruneLog::escapeControlCharacters(input), expected) << input.toStdString();

    // A forged second line in a device-supplied value ends up redacted on the one real line.
    EXPECT_EQ(KestruneLog::redactDiagnosticText(KestruneLog::escapeControlCharacters(
                  QStringLiteral("device.seen label=A\n[2026-01-01T00:00:00Z] [INFO] x path=/secret"))),
              QStringLiteral("device.seen label=A [2026-01-01T00:00:00Z] [INFO] x path=<redacted>"));
}

TEST_F(KestruneLogTest, FoldersArePrivateAndTheFileIsOwnerOnly) {
    ASSERT_TRUE(QDir().mkpath(root));
    // The root exists beforehand with wider rights, so passing needs more than creating folders
    // with the right mode: an existing folder has to be narrowed as well. The explicit chmod makes
    // the starting mode independent of the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    auto log = makeLog();
    log->append(KestruneLog::Level::info, QStringLiteral("app.start"));
    log->waitForQueuedLines();
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/2026-12-10")), 0700u);
    EXPECT_EQ(modeOf(launchFile()), 0600u);

    // Modes widened later are narrowed again by the next line.
    ASSERT_EQ(::chmod(QFile::encodeName(launchFile()).constData(), 0644), 0);
    log->append(KestruneLog::Level::info, QStringLiteral("app.again"));
    log->waitForQueuedLines();
    EXPECT_EQ(modeOf(launchFile()), 0600u);
}

TEST_F(KestruneLogTest, RefusesLinksAndHardLinkedFiles) {
    // A linked folder fails its directory-only, no-follow open with ENOTDIR, a linked file its
    // no-follow open with ELOOP, a hard-linked file the link-count check.
    struct Case {
        const char* name;
        std::function<void(const QString& elsewhere)> arrange;
        int code;
    };
    const QString day = QStringLiteral("2026-12-10");
    // The lambdas read the fixture's root when they run and not when the table is built, so each
    // round must set its root before it calls arrange. A failed ASSERT inside a lambda leaves just
    // that lambda; the round itself goes on.
    const std::vector<Case> cases = {
        {"linked log root", [&](const QString& elsewhere) { ASSERT_TRUE(QFile::link(elsewhere, root)); },
         ENOTDIR},
        {"linked day folder",
         [&](const QString& elsewhere) {
             ASSERT_TRUE(QDir().mkpath(root));
             ASSERT_TRUE(QFile::link(elsewhere, root + QLatin1Char('/') + day));
         },
         ENOTDIR},
        {"linked launch file",
         [&](const QString& elsewhere) {
             ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + day));
             QFile target(elsewhere + QStringLiteral("/target.log"));
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             ASSERT_TRUE(QFile::link(target.fileName(), launchFile()));
         },
         ELOOP},
        {"hard-linked launch file",
         [&](const QString& elsewhere) {
             ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + day));
             QFile target(elsewhere + QStringLiteral("/target.log"));
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             ASSERT_EQ(::link(QFile::encodeName(target.fileName()).constData(),
                              QFile::encodeName(launchFile()).constData()),
                       0);
         },
         EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        root = scratch.path() + QStringLiteral("/Logs");
        const QString elsewhere = scratch.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // This round's log does not exist yet and the previous one ended with its scope, so no
        // writer adds to the list at this point.
        systemLines.clear();
        c.arrange(elsewhere);
        const QStringList before = QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        auto log = makeLog();
        log->append(KestruneLog::Level::info, QStringLiteral("app.start"));
        log->waitForQueuedLines();

        // The comparison covers all collected lines, so a second fallback line for the same
        // message would fail it too.
        EXPECT_EQ(fallbackLines(),
                  QStringLiteral("Kestrune could not write its diagnostic log: domain=POSIX code=%1")
                      .arg(c.code)
                      .toStdString());
        // An unchanged listing shows that nothing was created through the link, such as a day
        // folder in the place it points to.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Qt gives size 0 for a missing file, so this check also holds in the cases that make no
        // target file.
        EXPECT_EQ(QFileInfo(elsewhere + QStringLiteral("/target.log")).size(), 0);
    }
}

TEST_F(KestruneLogTest, ALinkSwappedInAfterTheFirstLineIsRefusedToo) {
    // The writer keeps its folders and file open between lines; an item replaced behind it is
    // walked to afresh and refused as a link in its place is refused before any line.
    struct Case {
        const char* name;
        std::function<void(const QString& elsewhere)> swap;
        int code;
    };
    const QString day = QStringLiteral("2026-12-10");
    // The item is renamed and not deleted, so the file the writer holds open still exists. A
    // writer that relied on its open file alone would go on writing there without an error, and
    // the expected fallback line would never come.
    const auto moveAside = [](const QString& item) {
        ASSERT_TRUE(QFile::rename(item, item + QStringLiteral(".aside")));
    };
    const std::vector<Case> cases = {
        {"log root",
         [&](const QString& elsewhere) {
             moveAside(root);
             ASSERT_TRUE(QFile::link(elsewhere, root));
         },
         ENOTDIR},
        {"day folder",
         [&](const QString& elsewhere) {
             moveAside(root + QLatin1Char('/') + day);
             ASSERT_TRUE(QFile::link(elsewhere, root + QLatin1Char('/') + day));
         },
         ENOTDIR},
        {"launch file",
         [&](const QString& elsewhere) {
             moveAside(launchFile());
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/target.log"), launchFile()));
         },
         ELOOP},
        {"second link to the launch file",
         [&](const QString& elsewhere) {
             // Nothing is replaced here: the path still leads to the same open file, and only its
             // link count rises from 1 to 2. Comparing identities would miss this, so the count
             // has to be checked again between lines.
             ASSERT_EQ(::link(QFile::encodeName(launchFile()).constData(),
                              QFile::encodeName(elsewhere + QStringLiteral("/hard.log")).constData()),
                       0);
         },
         EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        root = scratch.path() + QStringLiteral("/Logs");
        const QString elsewhere = scratch.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        QFile target(elsewhere + QStringLiteral("/target.log"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.close();
        systemLines.clear();

        auto log = makeLog();
        log->append(KestruneLog::Level::info, QStringLiteral("first"));
        log->waitForQueuedLines();
        // The first line must have been written normally. Otherwise the log would hold nothing
        // open, and the round would repeat the test for links that were there from the start.
        ASSERT_EQ(fallbackLines(), "");
        c.swap(elsewhere);
        // Taken after the swap and before the second line. For the hard link this is the size of
        // the first line, which must not grow; in the other cases the file is missing and both
        // sizes are 0.
        const qint64 hardLinked = QFileInfo(elsewhere + QStringLiteral("/hard.log")).size();
        log->append(KestruneLog::Level::info, QStringLiteral("second"));
        log->waitForQueuedLines();

        EXPECT_EQ(fallbackLines(),
                  QStringLiteral("Kestrune could not write its diagnostic log: domain=POSIX code=%1")
                      .arg(c.code)
                      .toStdString());
        EXPECT_EQ(QFileInfo(elsewhere + QStringLiteral("/target.log")).size(), 0);
        EXPECT_EQ(QFileInfo(elsewhere + QStringLiteral("/hard.log")).size(), hardLinked);
    }
}

TEST_F(KestruneLogTest, AFileOrFolderRemovedBetweenLinesIsMadeAgain) {
    const std::vector<std::pair<const char*, std::function<void()>>> removals = {
        {"launch file", [&] { ASSERT_TRUE(QFile::remove(launchFile())); }},
        {"day folder", [&] { ASSERT_TRUE(QDir(root + QStringLiteral("/2026-12-10")).removeRecursively()); }},
        {"log root", [&] { ASSERT_TRUE(QDir(root).removeRecursively()); }},
    };
    for (const auto& [name, remove] : removals) {
        SCOPED_TRACE(name);
        // Gives each round a fresh start. In the first round the folder does not exist yet, which
        // removeRecursively() counts as success.
        ASSERT_TRUE(QDir(root).removeRecursively());
        auto log = makeLog();
        log->append(KestruneLog::Level::info, QStringLiteral("first"));
        log->waitForQueuedLines();
        remove();
        log->append(KestruneLog::Level::info, QStringLiteral("second"));
        log->waitForQueuedLines();
        // Only the second line is expected, as the first went with the removed file. On Linux,
        // writing to a deleted file that is still open succeeds, so a writer without the check
        // would lose the line silently and leave no file at this path.
        EXPECT_EQ(contentsOf(launchFile()), "[2026-12-10T22:25:28Z] [INFO] second\n");
        EXPECT_EQ(modeOf(root), 0700u);
        EXPECT_EQ(modeOf(launchFile()), 0600u);
        EXPECT_EQ(fallbackLines(), "");
    }
}

TEST_F(KestruneLogTest, AFolderLinkAboveTheRootIsResolvedOnce) {
    const QString real = temp.path() + QStringLiteral("/real-home");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, temp.path() + QStringLiteral("/home")));
    root = temp.path() + QStringLiteral("/home/.local/state/Kestrune/Logs");
    auto log = makeLog();
    // The folders below the linked home do not exist yet, so the existing part is resolved and the
    // rest is appended as it stands. The expected path uses canonicalPath() because the temporary
    // folder may itself lie behind a link.
    EXPECT_EQ(log->rootPath(), QDir(real).canonicalPath() + QStringLiteral("/.local/state/Kestrune/Logs"));
    log->append(KestruneLog::Level::info, QStringLiteral("app.start"));
    log->waitForQueuedLines();
    EXPECT_EQ(fallbackLines(), "");
    EXPECT_TRUE(QFileInfo::exists(
        real + QStringLiteral("/.local/state/Kestrune/Logs/2026-12-10/22-25-28-p4711.log")));
}

TEST_F(KestruneLogTest, RollsOverOnlyAboveTwoMebibytesAndKeepsOnePreviousFile) {
    auto log = makeLog();
    const QString previous = root + QStringLiteral("/2026-12-10/22-25-28-p4711.previous.log");
    const QByteArray line = "[2026-12-10T22:25:28Z] [INFO] line\n";
    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();

    // Exactly 2 * 1024 * 1024 bytes, which is not yet above the limit. The size is tested before
    // the write, so the 35-byte line still goes into this file and takes it to 2,097,187 bytes;
    // the line after that finds it too large and starts a new one. As the file is resized from
    // outside, a count of the log's own bytes would not notice.
    ASSERT_TRUE(QFile::resize(launchFile(), 2'097'152));
    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();
    EXPECT_EQ(QFileInfo(launchFile()).size(), 2'097'152 + line.size());
    EXPECT_FALSE(QFileInfo::exists(previous));

    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();
    EXPECT_EQ(contentsOf(launchFile()), line);
    EXPECT_EQ(QFileInfo(previous).size(), 2'097'152 + line.size());
    EXPECT_EQ(modeOf(launchFile()), 0600u);

    // A second roll-over replaces the first previous file.
    ASSERT_TRUE(QFile::resize(launchFile(), 3'000'000));
    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();
    EXPECT_EQ(contentsOf(launchFile()), line);
    // The previous file has exactly the resized length, so the line that caused the roll-over went
    // into the new file alone.
    EXPECT_EQ(QFileInfo(previous).size(), 3'000'000);
    EXPECT_EQ(fallbackLines(), "");
}

TEST_F(KestruneLogTest, ALinkInPlaceOfThePreviousFileStopsRollOverAndLeavesTheFile) {
    auto log = makeLog();
    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();
    // 2,100,000 is above the limit of 2,097,152, so the next line has to attempt a roll-over and
    // meets the link.
    ASSERT_TRUE(QFile::resize(launchFile(), 2'100'000));
    ASSERT_TRUE(QFile::link(temp.path(), root + QStringLiteral("/2026-12-10/22-25-28-p4711.previous.log")));

    log->append(KestruneLog::Level::info, QStringLiteral("line"));
    log->waitForQueuedLines();
    // The line is not added to the oversized file when the roll-over fails; it is given up with
    // one fallback line. The code 40 in that line is ELOOP as most Linux architectures number it.
    EXPECT_EQ(QFileInfo(launchFile()).size(), 2'100'000);
    EXPECT_EQ(fallbackLines(), "Kestrune could not write its diagnostic log: domain=POSIX code=40");
}

TEST_F(KestruneLogTest, ALaunchPastMidnightContinuesInTheNextDaysFolderUnderTheSameName) {
    // Has to come before makeLog(), because the launch time becomes part of the file name and
    // stays there after midnight.
    setNow("2026-12-10T23:59:59Z");
    auto log = makeLog();
    log->append(KestruneLog::Level::info, QStringLiteral("before"));
    log->waitForQueuedLines();
    setNow("2026-12-11T00:00:01Z");
    log->append(KestruneLog::Level::info, QStringLiteral("after"));
    log->waitForQueuedLines();
    const QString name = QStringLiteral("/23-59-59-p4711.log");
    EXPECT_EQ(contentsOf(root + QStringLiteral("/2026-12-10") + name),
              "[2026-12-10T23:59:59Z] [INFO] before\n");
    EXPECT_EQ(contentsOf(root + QStringLiteral("/2026-12-11") + name),
              "[2026-12-11T00:00:01Z] [INFO] after\n");
    // Only the date of the given moment counts: its 08:00:00 does not appear in the name, which
    // keeps the launch time.
    EXPECT_EQ(log->filePath(utc("2026-12-12T08:00:00Z")), root + QStringLiteral("/2026-12-12") + name);
}

TEST_F(KestruneLogTest, ReportWaitsForEarlierLinesAndHidesHomeAndSecrets) {
    auto log = makeLog();
    // Queues a backlog, so that a report which did not wait would probably miss the later lines.
    for (int i = 0; i < 200; ++i)
        log->append(KestruneLog::Level::info, QStringLiteral("copy.step index=%1").arg(i));
    log->append(KestruneLog::Level::info, QStringLiteral("export.done target=/home/tester/Desktop"));
    // Lines written by an older build, before redaction of what they hold.
    {
        QFile file(launchFile());
        // The file must exist and hold the earlier lines before the test appends its own. The
        // block around this closes the file at its end, which flushes Qt's buffer before the
        // report reads it.
        log->waitForQueuedLines();
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("[2026-12-10T22:25:28Z] [INFO] old path=/home/tester/x\n");
    }
    log->append(KestruneLog::Level::info, QStringLiteral("last.line"));
    // Called without a wait on purpose: the report itself has to see "last.line". "target=" is no
    // sensitive key, so its path stays with the home folder shortened to "~", while "path=" loses
    // its whole value.
    const QString report = log->report();
    EXPECT_TRUE(report.contains(QStringLiteral("copy.step index=199\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("export.done target=~/Desktop\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("old path=<redacted>\n")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("[INFO] last.line\n")));
    EXPECT_FALSE(report.contains(QStringLiteral("/home/tester")));

    try {
        log->report(root + QStringLiteral("/2026-12-09/22-25-28-p4711.log"));
        ADD_FAILURE() << "a day without a file has no report";
    } catch (const LogFileError& error) {
        EXPECT_EQ(error.errorCode(), ENOENT);
    }
}

TEST_F(KestruneLogTest, PrunesOnlyTheUsersDayFoldersBeforeTheCutOff) {
    // With 14 days the day of now counts as the first, so 2026-11-27 to 2026-12-10 are kept and
    // 2026-11-26 is the newest folder to go. The other three names do not have the exact form
    // yyyy-MM-dd and stay whatever their age.
    const QStringList kept = {QStringLiteral("2026-12-10"), QStringLiteral("2026-11-27"),
                              QStringLiteral("2026-1-5"), QStringLiteral("2026-11-26-old"),
                              QStringLiteral("notes")};
    const QStringList removed = {QStringLiteral("2026-11-26"), QStringLiteral("2025-01-31")};
    for (const QString& name : kept + removed)
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + name + QStringLiteral("/inner")));
    // A plain file and a link with valid, old day names: the name alone is not enough, only a real
    // folder may be removed. The link points to the folder that contains the root, so following it
    // would delete the whole test tree.
    QFile plain(root + QStringLiteral("/2020-01-01"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link(temp.path(), root + QStringLiteral("/2020-01-02")));
    QFile(root + QStringLiteral("/2026-11-26/inner/22-00-00-p1.log")).open(QIODevice::WriteOnly);

    KestruneLog::pruneOldDayDirectories(root, utc("2026-12-10T12:00:00Z"), 14, QTimeZone::utc());
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(root + QLatin1Char('/') + name)) << name.toStdString();
    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/2020-01-01")).isFile());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/2020-01-02")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(temp.path())) << "a link is never followed";

    // No days to keep, or no root at all: nothing happens and nothing is made.
    KestruneLog::pruneOldDayDirectories(root, utc("2027-12-10T12:00:00Z"), 0, QTimeZone::utc());
    // With this later date all day folders would be past any cut-off, so their survival shows that
    // 0 days turns pruning off and does not mean "keep nothing".
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/2026-11-27")));
    KestruneLog::pruneOldDayDirectories(temp.path() + QStringLiteral("/missing"), utc("2027-12-10T12:00:00Z"),
                                        14, QTimeZone::utc());
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/missing")));
}

TEST_F(KestruneLogTest, ForeignFoldersAreSkippedAndAForeignEntryStopsTheRun) {
    if (::getuid() != 0)
        GTEST_SKIP() << "making files of another user needs root";
    const QString foreign = root + QStringLiteral("/2026-01-01");
    const QString withStray = root + QStringLiteral("/2026-01-02");
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_TRUE(QDir().mkpath(withStray));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 12345, 12345), 0);
    // The foreign folder itself is passed over without an error, and the run goes on to remove the
    // user's own folder after it.
    KestruneLog::pruneOldDayDirectories(root, utc("2026-12-10T12:00:00Z"), 14, QTimeZone::utc());
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_FALSE(QFileInfo::exists(withStray));

    ASSERT_TRUE(QDir().mkpath(withStray));
    QFile stray(withStray + QStringLiteral("/stray"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    ASSERT_EQ(::chown(QFile::encodeName(stray.fileName()).constData(), 12345, 12345), 0);
    try {
        // This time the foreign entry lies inside a day folder of the user. That is not skipped:
        // the run ends with EPERM and the entry stays.
        KestruneLog::pruneOldDayDirectories(root, utc("2026-12-10T12:00:00Z"), 14, QTimeZone::utc());
        ADD_FAILURE() << "a foreign entry ends the run";
    } catch (const LogFileError& error) {
        EXPECT_EQ(error.errorCode(), EPERM);
    }
    EXPECT_TRUE(QFileInfo::exists(stray.fileName()));
}

TEST_F(KestruneLogTest, TheFirstLineStartsOnePruningRun) {
    const QString old = root + QStringLiteral("/2026-01-01");
    ASSERT_TRUE(QDir().mkpath(old));
    auto settings = environment(root);
    settings.prunesOnFirstLine = true;
    auto log = std::make_unique<KestruneLog>(settings);
    log->append(KestruneLog::Level::info, QStringLiteral("app.start"));
    // The check below relies on this wait covering the pruning run too, not just the line that
    // started it.
    log->waitForQueuedLines();
    EXPECT_FALSE(QFileInfo::exists(old));

    // Later lines never prune again.
    ASSERT_TRUE(QDir().mkpath(old));
    log->append(KestruneLog::Level::info, QStringLiteral("app.again"));
    log->waitForQueuedLines();
    EXPECT_TRUE(QFileInfo::exists(old));
}

TEST(KestruneLogShared, TestRunsNeverWriteIntoTheUsersLogs) {
    const QString shared = KestruneLog::shared().rootPath();
    EXPECT_FALSE(shared.startsWith(KestruneLog::userLogRoot()));
    // The temporary folder is resolved first because rootPath() has the links above the root
    // resolved; the plain path would not match where the temporary folder is behind a link.
    EXPECT_TRUE(shared.startsWith(QDir(QDir::tempPath()).canonicalPath()));
    KestruneLog::info(QStringLiteral("test.shared-log token=abc"));
    KestruneLog::flush();
    EXPECT_TRUE(KestruneLog::diagnosticReport().contains(
        QStringLiteral("[INFO] test.shared-log token=<redacted>\n")));
    EXPECT_TRUE(KestruneLog::fileURL(QDateTime::currentDateTimeUtc()).startsWith(shared + QLatin1Char('/')));
}

namespace {

// Made before the log in exitWithALineQueued(), so destroyed after it: checks the file once the log
// has stopped, and ends the process with the answer.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::string file;
    // By now the status given to exit() is settled, so _Exit() is the way left to report a result.
    // It does not flush buffered output, but stderr is not fully buffered, so the message still
    // gets out.
    ~ExitGate() {
        std::ifstream in(file);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text == "[1970-01-01T00:00:00Z] [INFO] queued at exit\n")
            std::_Exit(0);
        std::fprintf(stderr, "%s holds: %s\n", file.c_str(), text.c_str());
        std::_Exit(3);
    }
};

// Queues one line on a static log whose writer is held until exit has destroyed the static objects
// made after the log, then exits.
[[noreturn]] void exitWithALineQueued() {
    // The order of these statics is the test. They are destroyed in reverse: the release object
    // opens the gate, the log's destructor writes the queued line, and the gate then reads the
    // file while the temporary folder still exists.
    static QTemporaryDir temp;
    static ExitGate gate;
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    KestruneLog::Environment environment;
    environment.rootPath = temp.path() + QStringLiteral("/Logs");
    environment.timeZone = QTimeZone::utc();
    environment.prunesOnFirstLine = false;
    environment.clock = [caller = std::this_thread::get_id(), epoch] {
        // Calls on the thread that sets things up return at once; if they waited too, nobody would
        // be left to open the gate. Any other thread, such as the writer, stays here until exit
        // has begun.
        if (std::this_thread::get_id() != caller) {
            std::unique_lock lock(gate.mutex);
            gate.changed.wait(lock, [] { return gate.open; });
        }
        return epoch;
    };
    static KestruneLog log(environment);
    // Made after the log and before its first line: destroyed before the log, it lets the writer go
    // while the log's destructor is still to come.
    static struct Release {
        ~Release() {
            {
                // The flag changes under the mutex, so a writer that has just found the gate
                // closed but is not yet asleep cannot miss the wake-up.
                std::lock_guard lock(gate.mutex);
                gate.open = true;
            }
            gate.changed.notify_all();
        }
    } release;
    gate.file = QFile::encodeName(log.filePath(epoch)).toStdString();
    log.append(KestruneLog::Level::info, QStringLiteral("queued at exit"));
    // exit() runs the destructors of static objects but not those of this function's locals, so
    // just the statics above take part in the sequence.
    std::exit(0);
}

} // namespace

// The process-wide log is a static object: at exit it still writes the lines queued before, after
// the static objects made later are gone, as on a busy machine whose writer lags behind.
TEST(KestruneLogShared, ALineStillQueuedAtExitIsWrittenAfterLaterStaticsAreGone) {
    // The style is a setting of the whole test process, so it is put back for death tests that run
    // later.
    const std::string saved = GTEST_FLAG_GET(death_test_style);
    // A fresh process, whose Qt has built nothing of its date handling yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends with 3 when the file does not hold exactly the queued line, which fails the
    // check for 0.
    EXPECT_EXIT(exitWithALineQueued(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, saved);
}

TEST(KestruneLogShared, UserRootFollowsXdgStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(KestruneLog::userLogRoot(), QStringLiteral("/srv/state/Kestrune/Logs"));
    // A relative value is treated as if the variable were not set, and the default below the home
    // folder is used.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(KestruneLog::userLogRoot(), QDir::homePath() + QStringLiteral("/.local/state/Kestrune/Logs"));
    // qgetenv() returns a null array for an unset variable and an empty one for an empty value.
    // Telling them apart restores the exact earlier state for later tests.
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
}

TEST(KestruneLogShared, SystemSummaryIsOneLineOfKeyValuePairs) {
    // "\S+" demands a value without blanks for each key, so an empty value, or a system name with
    // a space in it, would fail the match.
    const QRegularExpression form(QStringLiteral("^os=\\S+ kernel=\\S+ arch=\\S+ locale=\\S+$"));
    EXPECT_TRUE(form.match(KestruneLog::systemSummary()).hasMatch())
        << KestruneLog::systemSummary().toStdString();
}
