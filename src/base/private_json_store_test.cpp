#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/private_json_store.h"
#include "base/private_json_writer.h"
#include "testing/log_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

using namespace kestrune;
using Unreadable = PrivateJsonStore::UnreadableFile;

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

PrivateJsonStore::Options options(Unreadable rule) {
    return {QStringLiteral("test-store"), rule, false, {}};
}

QString logReport() {
    return kestrune::testing::diagnosticLogSoFar();
}

// A decoder that refuses anything but "{}".
void decodeEmptyObject(const QByteArray& bytes) {
    if (bytes != "{}")
        throw std::runtime_error("not the expected document");
}

} // namespace

TEST(PrivateJsonStore, AnUnreadableFileIsNeverOverwrittenUnderTheProtectRule) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    for (const Unreadable rule : {Unreadable::protect, Unreadable::replace}) {
        SCOPED_TRACE(rule == Unreadable::protect ? "protect" : "replace");
        write(path, "{\"half");
        ::chmod(QFile::encodeName(path).constData(), 0644);
        PrivateJsonStore store(path, options(rule));
        store.load(decodeEmptyObject);
        EXPECT_EQ(store.isDegraded(), rule == Unreadable::protect);
        // Refused, the file keeps its mode as well as its bytes.
        EXPECT_EQ(modeOf(path), 0644u);
        EXPECT_EQ(store.persist("{}"), rule == Unreadable::replace);
        EXPECT_EQ(contentsOf(path), rule == Unreadable::protect ? QByteArray("{\"half") : QByteArray("{}"));
        EXPECT_EQ(modeOf(path), rule == Unreadable::protect ? 0644u : 0600u);
    }

    // A file that decodes is the store's own, and an older build's readable one is made private.
    write(path, "{}");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    PrivateJsonStore taken(path, options(Unreadable::protect));
    taken.load(decodeEmptyObject);
    EXPECT_FALSE(taken.isDegraded());
    EXPECT_EQ(modeOf(path), 0600u);

    // A file that is a link is not followed, so it counts as unreadable.
    QFile::remove(path);
    write(dir.filePath("elsewhere.json"), "{}");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.json"), path));
    PrivateJsonStore linked(path, options(Unreadable::protect));
    linked.load(decodeEmptyObject);
    EXPECT_TRUE(linked.isDegraded());
    EXPECT_FALSE(linked.persist("{}"));
    EXPECT_EQ(contentsOf(dir.filePath("elsewhere.json")), QByteArray("{}"));
}

// A huge file planted in the data folder is refused by its size before a byte of it is read, and
// the store then does what it does with any unreadable file.
TEST(PrivateJsonStore, AFilePastTheSizeLimitIsRefusedUnreadAsAnUnreadableOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    const struct {
        const char* logName;
        Unreadable rule;
        bool logsReplacedFile;
        qsizetype loggedLines;
    } cases[] = {
        {"huge-protected", Unreadable::protect, false, 1},
        {"huge-replaced", Unreadable::replace, false, 0},
        {"huge-replaced-logged", Unreadable::replace, true, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.logName);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Sparse: costs no disk.
            ASSERT_TRUE(file.resize(PrivateJsonStore::maximumFileSize + 1));
        }
        PrivateJsonStore::Options chosen = options(test.rule);
        chosen.logName = QString::fromLatin1(test.logName);
        chosen.logsReplacedFile = test.logsReplacedFile;
        const QString refusal = chosen.logName + QStringLiteral(".load.failed");
        const qsizetype before = logReport().count(refusal);
        PrivateJsonStore store(path, chosen);
        bool decoded = false;
        store.load([&decoded](const QByteArray&) { decoded = true; });
        EXPECT_FALSE(decoded);
        EXPECT_EQ(store.isDegraded(), test.rule == Unreadable::protect);
        EXPECT_EQ(store.persist("{}"), test.rule == Unreadable::replace);
        EXPECT_EQ(QFileInfo(path).size(),
                  test.rule == Unreadable::protect ? PrivateJsonStore::maximumFileSize + 1 : 2);

        const QString report = logReport();
        EXPECT_EQ(report.count(refusal), before + test.loggedLines);
        EXPECT_FALSE(report.contains(path));
    }
}

TEST(PrivateJsonStore, ADataFolderMovedElsewhereAndLinkedBackWorksForWriting) {
    QTemporaryDir dir;
    // "~/.local/share/Kestrune" moved to another disk and linked back, and a home folder that is
    // itself reached through a link above it.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("disk/Kestrune")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("home/share")));
    ASSERT_TRUE(QFile::link(dir.filePath("disk/Kestrune"), dir.filePath("home/share/Kestrune")));
    ASSERT_TRUE(QFile::link(dir.filePath("home"), dir.filePath("linked-home")));
    ::chmod(QFile::encodeName(dir.filePath("disk/Kestrune")).constData(), 0755);
    write(dir.filePath("disk/Kestrune/store.json"), "{}");

    StoreLocation location(dir.filePath("linked-home/share/Kestrune/store.json"));
    location.managesFolderPermissions = true;
    PrivateJsonStore store(location, options(Unreadable::protect));
    bool loaded = false;
    store.load([&](const QByteArray& bytes) { loaded = bytes == "{}"; });
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(store.isDegraded());
    EXPECT_TRUE(store.persist("{\"a\":1}"));
    EXPECT_EQ(contentsOf(dir.filePath("disk/Kestrune/store.json")), QByteArray("{\"a\":1}"));
    EXPECT_EQ(modeOf(dir.filePath("disk/Kestrune")), 0700u);
    EXPECT_EQ(store.filePath(), location.filePath);

    // Missing folders below the resolved part are created private.
    PrivateJsonStore deeper(dir.filePath("linked-home/share/Kestrune/new/deeper/store.json"),
                            options(Unreadable::protect));
    EXPECT_TRUE(deeper.persist("{}"));
    EXPECT_EQ(modeOf(dir.filePath("disk/Kestrune/new")), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("disk/Kestrune/new/deeper")), 0700u);
}

TEST(PrivateJsonStore, AStoreSweepsTheTemporariesKilledWritersLeftWhenItIsMadeUnlessItOptsOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    write(path, "{}");
    const QString abandoned = dir.filePath(".store.json.0123456789ab.tmp");
    for (const bool sweeps : {false, true}) {
        SCOPED_TRACE(sweeps ? "sweeps" : "opts out");
        write(abandoned, "{\"ha");
        PrivateJsonStore::Options chosen = options(Unreadable::protect);
        chosen.removesAbandonedTemporaries = sweeps;
        PrivateJsonStore store(path, chosen);
        EXPECT_EQ(QFileInfo::exists(abandoned), !sweeps);
        store.load(decodeEmptyObject);
        EXPECT_FALSE(store.isDegraded());
    }
}

TEST(PrivateJsonWriter, AWriteCoversEveryEarlierStateAndOnlyProtectedFailuresAreFinal) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    for (const Unreadable rule : {Unreadable::protect, Unreadable::replace}) {
        SCOPED_TRACE(rule == Unreadable::protect ? "protect" : "replace");
        // Only the flag read inside the writer's own writes, after a flush ordered it.
        bool failing = true;
        PrivateJsonStore::Options chosen = options(rule);
        chosen.writeFile = [&failing](const QString& target, const QByteArray& bytes) {
            if (failing)
                throw std::runtime_error("no space");
            fs::writeFileAtomically(target, bytes, 0600);
        };
        QFile::remove(path);
        PrivateJsonStore store(path, chosen);
        std::optional<bool> written;
        {
            PrivateJsonWriter writer(store);
            EXPECT_EQ(writer.outcome(0), std::optional<bool>(true));
            const quint64 first = writer.submit([] { return QByteArray("1"); });
            EXPECT_FALSE(writer.outcome(first).has_value());
            writer.whenWritten(first, [&](bool outcome) { written = outcome; });
            writer.flush();
            EXPECT_EQ(written, std::optional<bool>(false));
            EXPECT_EQ(store.isDegraded(), rule == Unreadable::protect);

            failing = false;
            const quint64 second = writer.submit([] { return QByteArray("2"); });
            writer.flush();
            // A later success holds the earlier state too; a degraded store writes nothing more.
            EXPECT_EQ(writer.outcome(second), std::optional<bool>(rule == Unreadable::replace));
            EXPECT_EQ(writer.outcome(first), std::optional<bool>(rule == Unreadable::replace));
            EXPECT_EQ(contentsOf(path),
                      rule == Unreadable::replace ? QByteArray("2") : QByteArray("<missing>"));
            if (rule == Unreadable::protect)
                continue;
            // The newest state handed over before the writer goes away reaches the file.
            writer.submit([] { return QByteArray("3"); });
            writer.submit([] { return QByteArray("4"); });
        }
        EXPECT_EQ(contentsOf(path), QByteArray("4"));
    }
}

TEST(PrivateJsonWriter, StatesWithinTheIntervalShareAWriteUnlessSomeoneHurries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    // Read on the main thread only after a flush, which orders it after the writes.
    QByteArrayList writes;
    PrivateJsonStore::Options chosen = options(Unreadable::replace);
    chosen.writeFile = [&writes](const QString& target, const QByteArray& bytes) {
        writes.append(bytes);
        fs::writeFileAtomically(target, bytes, 0600);
    };
    PrivateJsonStore store(path, chosen);
    PrivateJsonWriter writer(store);
    // Long enough that no write after the first could start by itself during the test.
    writer.setMinimumInterval(std::chrono::hours(1), false);
    writer.submit([] { return QByteArray("1"); });
    writer.flush();
    const quint64 second = writer.submit([] { return QByteArray("2"); });
    const quint64 third = writer.submit([] { return QByteArray("3"); });
    std::optional<bool> written;
    writer.whenWritten(second, [&](bool outcome) { written = outcome; });
    EXPECT_FALSE(writer.outcome(third).has_value());
    // Waiting does not hurry this writer; a hurry does, and one write carries both states.
    writer.hurry();
    writer.flush();
    EXPECT_EQ(written, std::optional<bool>(true));
    EXPECT_EQ(writes, (QByteArrayList{"1", "3"}));

    // A writer whose waiters hurry starts the write a waiter waits for.
    writer.setMinimumInterval(std::chrono::hours(1), true);
    const quint64 fourth = writer.submit([] { return QByteArray("4"); });
    std::optional<bool> fourthWritten;
    writer.whenWritten(fourth, [&](bool outcome) { fourthWritten = outcome; });
    // Without the hurry this would wait the hour.
    while (!fourthWritten)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(fourthWritten, std::optional<bool>(true));
    writer.flush();
    EXPECT_EQ(writes.last(), QByteArray("4"));
}
