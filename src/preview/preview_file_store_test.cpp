/*
 * Runs PreviewFileStore::copy against real files in a temporary folder and checks what is left on
 * disk afterwards. The tests follow one path: write a file or leave the name free, take a
 * DestinationSnapshot, change something, copy, then read the destination back. The order matters,
 * since the snapshot stands for the moment of the user's choice and a change made before it would
 * go unnoticed. Besides the bytes, they check the error's code and path, the saved file's mode,
 * and that no hidden sibling stays in the folder.
 */
#include "base/file_system.h"
#include "base/local_file.h"
#include "preview/preview_file_store.h"
#include "testing/scoped_file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;
using PreviewFileStore::DestinationSnapshot;

namespace {

// The file closes when the helper returns, so the bytes are on disk before a snapshot or another
// read looks at them. A failed ASSERT_TRUE leaves this helper but not the test that called it.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as "<missing>", so the tests can expect an absent destination
// with the same comparison they use for its bytes.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QDir::Hidden is needed because the names begin with a dot, and a listing leaves those out
// without it.
QStringList hiddenSiblings(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".kestrune-*")}, QDir::Files | QDir::Hidden);
}

// The source lies in a folder of its own, apart from `saves`, so a hidden sibling found in `saves`
// can only come from saving there. The temporary folder goes away with the fixture, and the tests
// share no files.
class SavingACopy : public ::testing::Test {
protected:
    void SetUp() override {
        source = scratch.filePath(QStringLiteral("Quick Look/ABC/shot.png"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(source).path()));
        write(source, "preview bytes");
        saves = scratch.filePath(QStringLiteral("Pictures"));
        ASSERT_TRUE(QDir().mkpath(saves));
    }
    QString at(const char* name) const { return QDir(saves).filePath(QString::fromUtf8(name)); }

    QTemporaryDir scratch;
    QString source;
    QString saves;
};

// Each row is one history of the destination: what stood there, what happened after the choice,
// and what must remain. An error row expects the other program's result to survive, even when that
// is an absent file.
TEST_F(SavingACopy, WhatHappenedAfterTheChoiceDecides) {
    const struct {
        const char* title;
        // What stood at the destination when it was chosen (nullptr: nothing).
        const char* before;
        // What another program did between the choice and the save.
        std::function<void(const QString&)> meanwhile;
        // The destination's bytes afterwards, and the error code (0: saved).
        const char* after;
        int code;
    } cases[] = {
        {"a new name", nullptr, {}, "preview bytes", 0},
        {"a replacement", "old", {}, "preview bytes", 0},
        {"a replaced file changed meanwhile", "old",
         [](const QString& path) { write(path, "changed by another program"); }, "changed by another program",
         EEXIST},
        {"a replaced file swapped for another meanwhile", "old",
         [](const QString& path) {
             // The second file is made while the first still exists, so the two cannot share an
             // inode. With the same three bytes, "old", size and content alone would not tell them
             // apart.
             const QString other = path + QStringLiteral(".other");
             write(other, "old");
             QFile::remove(path);
             QFile::rename(other, path);
         },
         "old", EEXIST},
        {"a new name taken meanwhile", nullptr, [](const QString& path) { write(path, "appeared"); },
         "appeared", EEXIST},
        {"a replaced file removed meanwhile", "old", [](const QString& path) { QFile::remove(path); },
         "<missing>", EEXIST},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        // The title doubles as the file name, so no row finds what another one left.
        const QString destination = at(each.title);
        if (each.before)
            write(destination, each.before);
        // Taken after `before` is written and ahead of `meanwhile`; swapping these steps would
        // make the change part of the snapshot.
        const DestinationSnapshot snapshot(destination);
        EXPECT_EQ(snapshot.isPresent(), each.before != nullptr);
        if (each.meanwhile)
            each.meanwhile(destination);
        try {
            PreviewFileStore::copy(source, destination, snapshot);
            // Reached only when copy returned normally, so a row that expects EEXIST fails here
            // instead of passing unnoticed.
            EXPECT_EQ(each.code, 0);
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), each.code);
            EXPECT_EQ(error.path(), destination) << "named after the user's choice";
        }
        EXPECT_EQ(read(destination), QByteArray(each.after));
        EXPECT_TRUE(hiddenSiblings(saves).isEmpty());
    }
    EXPECT_EQ(read(source), "preview bytes");
}

// The folder does not exist when the snapshot is taken, which counts as an absent destination and
// not as an error. copy then creates both levels, "gone" and "later", before it writes.
TEST_F(SavingACopy, ASavedCopyGetsTheUsersModeAndAFolderGoneMeanwhileIsMadeAgain) {
    const QString destination = scratch.filePath(QStringLiteral("gone/later/shot.png"));
    const DestinationSnapshot snapshot(destination);
    PreviewFileStore::copy(source, destination, snapshot);
    EXPECT_EQ(read(destination), "preview bytes");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, fs::userFileMode());
    EXPECT_EQ(info.st_nlink, 1u) << "a copy, not a link to the preview's own file";
}

// Cleaning the roundabout path turns "ABC/../ABC/shot.png" into "ABC/shot.png", so both calls
// return before a file is opened or the snapshot is compared.
TEST_F(SavingACopy, SavingOntoThePreviewsOwnFileCopiesNothing) {
    const QString roundabout = QFileInfo(source).path() + QStringLiteral("/../ABC/shot.png");
    PreviewFileStore::copy(source, roundabout, DestinationSnapshot(roundabout));
    PreviewFileStore::copy(source, source, DestinationSnapshot(source));
    EXPECT_EQ(read(source), "preview bytes");
    EXPECT_TRUE(hiddenSiblings(QFileInfo(source).path()).isEmpty());
}

// copy opens the source before it creates the sibling, so a missing source fails with nothing to
// remove.
TEST_F(SavingACopy, ASourceThatCannotBeReadLeavesNoHiddenSibling) {
    const QString destination = at("new.png");
    EXPECT_THROW(PreviewFileStore::copy(scratch.filePath(QStringLiteral("missing.png")), destination,
                                        DestinationSnapshot(destination)),
                 FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(hiddenSiblings(saves).isEmpty());
}

// A disk that fills while the copy is written (here: the largest file the process may write). The
// failure once named the hidden sibling (“Could not save “…/.kestrune-C442CE1D-…””), a name the user
// never chose and cannot find; it names the file they chose now, whether it replaces one or not, and
// the place is left as it was.
TEST_F(SavingACopy, AFullDiskIsToldAsSavingTheChosenFile) {
    // Written before the limit applies, at four times its 64 KiB, so the copy must run into it.
    write(source, QByteArray(256 * 1024, 'p'));
    for (const char* before : {static_cast<const char*>(nullptr), "old"}) {
        SCOPED_TRACE(before ? "a replacement" : "a new name");
        const QString destination = at(before ? "replaced.png" : "new.png");
        if (before)
            write(destination, before);
        const DestinationSnapshot snapshot(destination);
        // Declared outside the inner block so that the failure outlives the limit, and the checks
        // below run after the limit object is gone.
        std::optional<FileSystemError> failure;
        {
            const kestrune::testing::ScopedFileSizeLimit limit(64 * 1024);
            try {
                PreviewFileStore::copy(source, destination, snapshot);
            } catch (const FileSystemError& error) {
                failure = error;
            }
        }
        // ASSERT rather than EXPECT, because the following lines dereference the optional.
        ASSERT_TRUE(failure) << "saved past the limit";
        EXPECT_EQ(failure->path().toStdString(), destination.toStdString());
        // EFBIG is what a write past the process's file size limit reports; copy passes the code
        // on and changes only the path.
        EXPECT_EQ(failure->code(), EFBIG);
        EXPECT_FALSE(failure->errorDescription().contains(QStringLiteral(".kestrune-")))
            << failure->errorDescription().toStdString();
        EXPECT_EQ(read(destination), QByteArray(before ? before : "<missing>"));
        EXPECT_TRUE(hiddenSiblings(saves).isEmpty());
    }
}

TEST_F(SavingACopy, ASnapshotTellsAnItemByItsIdentitySizeAndNanosecondTime) {
    const QString path = at("item.png");
    write(path, "1234");
    const DestinationSnapshot first(path);
    EXPECT_TRUE(first.matches(path));
    // Only the nanoseconds of the modification time move.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // UTIME_OMIT leaves the access time alone, so the modification time is the one value set here.
    struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    // The remainder keeps the field within the range utimensat accepts: 999999999 becomes 0, which
    // still differs from the old value.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_FALSE(first.matches(path));
    // Two absent paths compare equal because neither snapshot holds an identity; an absent one
    // never equals a present one.
    EXPECT_TRUE(DestinationSnapshot(at("absent.png")).matches(at("absent.png")));
    EXPECT_FALSE(DestinationSnapshot(at("absent.png")).matches(path));
}

} // namespace
