#include "base/file_system.h"
#include "base/held_folder.h"
#include "base/local_file.h"
#include "base/private_folder_records.h"
#include "testing/local_test_files.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

QStringList hiddenFolders(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".kestrune-*")},
                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Starts the probe, which makes `name` in `parent` and stops with the folder under its private name;
// kills it there. False when it ended or said anything else first.
bool killAtTheNaming(const QString& records, const QString& parent, const QString& name, const char* way) {
    QProcess probe;
    QStringList arguments{records, parent, name};
    if (*way)
        arguments.append(QString::fromLatin1(way));
    probe.start(QStringLiteral(KESTRUNE_FOLDER_NAMING_PROBE), arguments);
    QByteArray said;
    {
        const WaitingFor waiting("the probe stopping at the naming");
        while (!said.contains('\n') && probe.waitForReadyRead(-1))
            said += probe.readAllStandardOutput();
    }
    probe.kill();
    const WaitingFor waiting("the killed probe ending");
    probe.waitForFinished(-1);
    return said == "stopped\n";
}

struct RecordsSet {
    explicit RecordsSet(const QString& folder) { fs::PrivateFolderRecords::setRecordFolder(folder); }
    ~RecordsSet() { fs::PrivateFolderRecords::setRecordFolder(std::nullopt); }
};

} // namespace

// A run killed while its new folder stands under the private name leaves that folder; the next
// start removes it, and only what the record proves the run's own: a folder another program made at
// that name since stays, and so do the folders of a run still going (its records are locked).
TEST(PrivateFolderRecords, AStartRemovesWhatARunKilledAtANamingLeftAndNothingElse) {
    QTemporaryDir dir;
    const QString records = dir.filePath(QStringLiteral("records"));
    const QString parent = dir.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(parent));
    constexpr int kills = 21;
    // A third where the file system knows the no-replace flag, a third where it refuses it, and a
    // third of those once the name is reserved too.
    const char* const ways[] = {"", "refused", "reserved"};
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(killAtTheNaming(records, parent, QStringLiteral("Folder %1").arg(kill), ways[kill % 3]));
    }
    const QStringList left = hiddenFolders(parent);
    ASSERT_EQ(left.size(), kills) << "each kill leaves its folder under the private name";
    EXPECT_EQ(folderEntries(parent).size(), kills + kills / 3) << "and the names reserved";

    // Another program's folder put in place of one of them, and a file another program put into
    // another.
    const QString planted = parent + QLatin1Char('/') + left[0];
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("planted"))));
    fs::renameReplacing(dir.filePath(QStringLiteral("planted")), planted);
    writeFile(parent + QLatin1Char('/') + left[1] + QStringLiteral("/theirs.txt"), "theirs");
    // A run still going, naming a folder now.
    const RecordsSet set(records);
    const QString running =
        QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(parent + QLatin1Char('/') + running));
    struct stat runningFolder {};
    ASSERT_EQ(::stat(QFile::encodeName(parent + QLatin1Char('/') + running).constData(), &runningFolder), 0);
    std::optional<fs::PrivateFolderRecords::Record> runningRecord =
        fs::PrivateFolderRecords::note(parent, running, runningFolder);
    ASSERT_TRUE(runningRecord);

    QStringList removed = fs::PrivateFolderRecords::removeLeftoversOfEndedRuns();
    removed += fs::PrivateFolderRecords::removeLeftoversOfEndedRuns();
    EXPECT_EQ(removed.size(), kills - 2 + kills / 3) << "the private folders and the reservations";
    QStringList expected{left[0], left[1], running};
    expected.sort();
    QStringList remaining = hiddenFolders(parent);
    remaining.sort();
    EXPECT_EQ(remaining.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(fileContents(parent + QLatin1Char('/') + left[1] + QStringLiteral("/theirs.txt")),
              QByteArray("theirs"));
    EXPECT_EQ(folderEntries(parent).size(), expected.size()) << "no reservation stays";
    EXPECT_EQ(QDir(records).entryList(QDir::Files | QDir::Hidden).size(), 1) << "the running one's record";

    runningRecord.reset();
    EXPECT_TRUE(QDir(records).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(fs::PrivateFolderRecords::removeLeftoversOfEndedRuns().isEmpty());
    EXPECT_TRUE(QFileInfo(parent + QLatin1Char('/') + running).isDir()) << "known by its record alone";
}

namespace {

QStringList emptyFiles(const QString& folder) {
    QStringList empty;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.size() == 0)
            empty.append(entry.fileName());
    return empty;
}

} // namespace

// Where the file system refuses RENAME_NOREPLACE and hard links, a file's name is reserved by an
// empty file and the file renamed over it. A run killed between the two left that empty file at the
// name for good, and every later naming there (a Retry) was refused as if the user's file stood
// there. Now the reservation is recorded: the next start removes it while it is still that very
// empty file, and the naming then takes the name. What another program did at the name meanwhile
// (wrote into the reservation, opened it with O_TRUNC, put its own empty file there) stays its own.
TEST(PrivateFolderRecords, AStartRemovesTheFileReservationsOfAKilledRunAndTheNamingThenTakesTheName) {
    QTemporaryDir dir;
    const QString records = dir.filePath(QStringLiteral("records"));
    const QString parent = dir.filePath(QStringLiteral("Saves"));
    ASSERT_TRUE(QDir().mkpath(parent));
    constexpr int kills = 10;
    // Downloads (named from their open hidden file) and backups' saves (staged, closed, named by path).
    const char* const ways[] = {"download", "save"};
    const auto nameOf = [](int kill) { return QStringLiteral("Save %1.bin").arg(kill); };
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(killAtTheNaming(records, parent, nameOf(kill), ways[kill % 2]));
        EXPECT_EQ(QFileInfo(parent + QLatin1Char('/') + nameOf(kill)).size(), 0) << "the reservation stays";
    }
    ASSERT_EQ(emptyFiles(parent).size(), kills);

    // Another program's bytes in one reservation, another program's O_TRUNC open of a second (nothing
    // written yet), and its own empty file in place of a third.
    writeFile(parent + QLatin1Char('/') + nameOf(0), "theirs");
    const QByteArray truncated = QFile::encodeName(parent + QLatin1Char('/') + nameOf(1));
    const int opened = ::open(truncated.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(opened, 0);
    ::close(opened);
    const QString replaced = parent + QLatin1Char('/') + nameOf(2);
    ASSERT_EQ(fs::removeFile(replaced), 0);
    writeFile(replaced, "");

    const RecordsSet set(records);
    QStringList removed = fs::PrivateFolderRecords::removeLeftoversOfEndedRuns();
    removed += fs::PrivateFolderRecords::removeLeftoversOfEndedRuns();
    EXPECT_EQ(removed.size(), kills - 3);
    QStringList left = emptyFiles(parent);
    left.sort();
    EXPECT_EQ(left.join(QLatin1Char(',')).toStdString(),
              (nameOf(1) + QLatin1Char(',') + nameOf(2)).toStdString())
        << "no reservation of the killed runs stays, and nothing of another program's goes";
    EXPECT_EQ(fileContents(parent + QLatin1Char('/') + nameOf(0)), QByteArray("theirs"));
    EXPECT_TRUE(QDir(records).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The Retry of each: its file takes the name the reservation held.
    fs::refuseRenameNoReplaceIn(parent, /*linksRefused=*/true);
    const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(parent);
    for (int kill = 3; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        const QByteArray bytes = QByteArrayLiteral("retried ") + QByteArray::number(kill);
        fs::PrivateTemporaryFile retried = held->createTemporary(QStringLiteral(".retry-") + nameOf(kill));
        retried.write(bytes);
        if (kill % 2 == 0) {
            ASSERT_NO_THROW(retried.publishAs(nameOf(kill), fs::PrivateTemporaryFile::Replacing::nothing));
            retried.close();
        } else {
            retried.syncAndClose();
            ASSERT_NO_THROW(fs::renameNoReplace(retried.keep(), parent + QLatin1Char('/') + nameOf(kill)));
        }
        EXPECT_EQ(fileContents(parent + QLatin1Char('/') + nameOf(kill)), bytes);
    }
    EXPECT_EQ(emptyFiles(parent).size(), 2) << "another program's two";
}

// A folder made and named leaves no record behind, and a record that cannot be read names nothing
// to remove.
TEST(PrivateFolderRecords, ANamedFolderLeavesNoRecordAndABrokenRecordRemovesNothing) {
    QTemporaryDir dir;
    const QString records = dir.filePath(QStringLiteral("records"));
    const RecordsSet set(records);
    const std::shared_ptr<const fs::HeldFolder> parent = fs::HeldFolder::hold(dir.path());
    parent->makeFolder(QStringLiteral("made"), fs::HeldFolder::Existing::refused);
    EXPECT_TRUE(QDir(records).entryList(QDir::Files | QDir::Hidden).isEmpty());

    const QString hidden =
        QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(dir.filePath(hidden)));
    const QByteArray path = QFile::encodeName(dir.path());
    const QByteArray name = QFile::encodeName(hidden);
    const QByteArray length = QByteArray::number(name.size());
    for (const QByteArray& broken : {
             QByteArray(),
             QByteArray("1 2 3 4 " + length),
             QByteArray("1 2 3 4 " + length + "\n" + name),
             QByteArray("1 2 3 4 2\n.." + path),
             QByteArray("1 2 3 4 3\na/b" + path),
             QByteArray("x 2 3 4 " + length + "\n" + name + path),
             QByteArray("1 2 " + length + "\n" + name + path),
             QByteArray("1 2 3 4 " + length + "\n" + name + "relative"),
             QByteArray("1 2 3 4 999\n" + name + path),
         })
        writeFile(records + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                      QStringLiteral(".naming"),
                  broken);
    EXPECT_TRUE(fs::PrivateFolderRecords::removeLeftoversOfEndedRuns().isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath(hidden)).isDir());
    EXPECT_TRUE(QDir(records).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the broken records went";
}
