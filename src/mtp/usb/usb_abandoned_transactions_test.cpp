#include "mtp/usb/usb_abandoned_transactions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

TEST(USBAbandonedTransactions, AnEntryGoesOnlyWithItsOwnTransaction) {
    USBAbandonedTransactions record;
    record.remember("a", 1);
    record.remember("a", 2);
    EXPECT_EQ(record.pending("a"), 2u) << "the newer transaction replaces the older";
    record.settle("a", 1);
    EXPECT_EQ(record.pending("a"), 2u) << "a late settle of the older one keeps it";
    record.settle("a", 2);
    EXPECT_EQ(record.pending("a"), std::nullopt);
}

TEST(USBAbandonedTransactions, HoldsAtMostItsCapacityDroppingTheOldest) {
    USBAbandonedTransactions record;
    for (int device = 0; device < USBAbandonedTransactions::capacity; ++device)
        record.remember(QString::number(device), quint32(device));
    // Remembered again, the first becomes the newest and the second is the oldest.
    record.remember("0", 100);
    record.remember("new", 7);
    EXPECT_EQ(record.pending("0"), 100u);
    EXPECT_EQ(record.pending("1"), std::nullopt);
    EXPECT_EQ(record.pending("2"), 2u);
    EXPECT_EQ(record.pending("new"), 7u);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Kept in a folder, what a device was left inside is one private file of that device, read by a
// record made later over the same folder (the next start), and gone once it is settled there.
TEST(USBAbandonedTransactions, KeptInAFolderANoteOutlivesTheRecordAsOnePrivateFileADevice) {
    QTemporaryDir state;
    const QString folder = state.path() + "/Kestrune/USB";
    {
        USBAbandonedTransactions record(folder);
        EXPECT_EQ(record.pending("a"), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing is made for a question";
        record.remember("a", {7, true, true});
        record.remember("b", 9);
        record.remember("b", 10);
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    for (const QString& file : files)
        EXPECT_EQ(modeOf(folder + "/" + file), 0600u) << file.toStdString();

    USBAbandonedTransactions next(folder);
    EXPECT_EQ(next.note("a"), (USBAbandonedTransactions::Note{7, true, true}));
    EXPECT_EQ(next.note("b"), (USBAbandonedTransactions::Note{10, false, false})) << "the newer one";
    EXPECT_EQ(next.note("c"), std::nullopt);
    next.settle("b", 9);
    EXPECT_EQ(filesIn(folder).size(), 2) << "a settle of another transaction keeps the file";
    next.settle("b", 10);
    EXPECT_EQ(filesIn(folder),
              QStringList{QFileInfo(USBAbandonedTransactions::notePath(folder, "a")).fileName()});
    EXPECT_EQ(USBAbandonedTransactions(folder).note("b"), std::nullopt);
}

// A transport notes the data phase it is inside only in the file: the same process remembers what
// its transports leave when they leave it, and the file serves a process that ends first. The end
// of the data phase gives the file back to what the record remembers.
TEST(USBAbandonedTransactions, ALiveNoteIsOnlyTheFilesAndGoesWithItsDataPhase) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    record.keepLive("a", {3, false, false});
    EXPECT_EQ(record.note("a"), std::nullopt) << "this process's transport knows it is inside";
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), (USBAbandonedTransactions::Note{3, false, false}))
        << "a process killed now leaves it";
    record.dropLive("a", 2);
    EXPECT_EQ(filesIn(folder).size(), 1) << "another transaction's end keeps it";
    record.dropLive("a", 3);
    EXPECT_TRUE(filesIn(folder).isEmpty());

    // Left at a pull while the data phase ran: the note stays for the next open.
    record.keepLive("a", {4, true, false});
    record.remember("a", {4, true, true});
    record.dropLive("a", 4);
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), (USBAbandonedTransactions::Note{4, true, true}));

    // An earlier attachment's note not yet settled comes back when a later data phase ends.
    record.remember("b", 5);
    record.keepLive("b", {6, false, false});
    record.dropLive("b", 6);
    EXPECT_EQ(USBAbandonedTransactions(folder).note("b"), (USBAbandonedTransactions::Note{5, false, false}));
}

// A folder that cannot be written costs the file, never the record: the process still remembers.
TEST(USBAbandonedTransactions, AFolderThatCannotBeWrittenLeavesTheMemory) {
    QTemporaryDir state;
    const QString blocked = state.path() + "/USB";
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    USBAbandonedTransactions record(blocked);
    record.remember("a", 7);
    record.keepLive("a", {8, false, false});
    EXPECT_EQ(record.pending("a"), 7u);
    record.settle("a", 7);
    EXPECT_EQ(record.pending("a"), std::nullopt);
    EXPECT_TRUE(QFileInfo(blocked).isFile());
}

TEST(USBAbandonedTransactions, EveryProcessRecordOfAFolderIsTheSame) {
    EXPECT_EQ(USBAbandonedTransactions::keptIn("/nonexistent/a"),
              USBAbandonedTransactions::keptIn("/nonexistent/a"));
    EXPECT_NE(USBAbandonedTransactions::keptIn("/nonexistent/a"),
              USBAbandonedTransactions::keptIn("/nonexistent/b"));
    EXPECT_EQ(USBAbandonedTransactions::keptIn(QString()).get(), &USBAbandonedTransactions::process());
}

// The folder is the user's: a link at a note's name is neither read nor written through; the next
// note replaces the link, and the file it pointed at keeps its bytes.
TEST(USBAbandonedTransactions, ALinkAtTheNotesNameIsReplacedAndWhatItPointsAtLeftAlone) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile document(state.path() + "/document.txt");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("the user's own");
    document.close();
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    ASSERT_TRUE(QFile::link(document.fileName(), path));

    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    record.remember("a", 7);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(USBAbandonedTransactions(folder).pending("a"), 7u);
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_EQ(document.readAll(), "the user's own");
}

} // namespace
} // namespace kestrune
