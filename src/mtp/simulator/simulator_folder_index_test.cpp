#include "mtp/simulator/simulator_folder_index.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using simfs::FolderIndex;

namespace {

QCollator readingOrder() {
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Each test runs with folder watches and with times only, as where no watch can be had.
class FolderIndexTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = QDir(dir.path()).canonicalPath() + QStringLiteral("/Folder");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    void touch(const QString& name) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void remove(const QString& name) const { ASSERT_TRUE(QFile::remove(path(name))); }

    static QString names(FolderIndex& index, const QString& folder) {
        QStringList result;
        for (const FolderIndex::Entry& entry : *index.entries(folder))
            result.append(entry.name + (entry.isFolder() ? QStringLiteral("/") : QString()));
        return result.join(QLatin1Char(','));
    }
    // What a listing made from nothing says now.
    QString fresh() const {
        FolderIndex index(readingOrder());
        return names(index, folder);
    }

    QTemporaryDir dir;
    QString folder;
    FolderIndex index{readingOrder(), GetParam()};
};

} // namespace

TEST_P(FolderIndexTest, ListsFoldersAndFilesInReadingOrder) {
    for (const char* name : {"file10.nsp", "File2.nsp", "a.txt", "A.txt", ".hidden"})
        touch(QString::fromLatin1(name));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("b"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a.txt")), path(QStringLiteral("link"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    // A name that is no UTF-8 cannot be reached by any path built from a decoded name.
    const int undecodable =
        ::open((QFile::encodeName(folder) + "/bad\xff").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(undecodable, 0);
    ::close(undecodable);

    // Names equal but for case keep one order: by code unit.
    EXPECT_EQ(names(index, folder), QStringLiteral(".hidden,A.txt,a.txt,b/,File2.nsp,file10.nsp"));
    const auto entries = index.entries(folder);
    EXPECT_EQ(entries->at(3).path, path(QStringLiteral("b")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("b"))).constData(), &status), 0);
    EXPECT_EQ(entries->at(3).identity.inode, quint64(status.st_ino));
}

TEST_P(FolderIndexTest, ChangesInPlaceOfTheLastListingAreSeen) {
    // Right after a listing, within the clock tick that stamped the folder: its time alone would
    // not tell these changes, the names, file numbers and types do (a freed file number is
    // often given to the very next item).
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* listed;
    };
    const std::vector<Case> cases = {
        {"added", [&] { touch(QStringLiteral("c")); }, "a,b,c"},
        {"removed", [&] { remove(QStringLiteral("a")); }, "b"},
        {"renamed", [&] { ASSERT_TRUE(QFile::rename(path(QStringLiteral("a")), path(QStringLiteral("z")))); },
         "b,z"},
        {"replaced by a folder",
         [&] {
             remove(QStringLiteral("b"));
             ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("b"))));
         },
         "a,b/"},
        {"removed and made again",
         [&] {
             remove(QStringLiteral("a"));
             remove(QStringLiteral("b"));
             touch(QStringLiteral("a"));
         },
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        touch(QStringLiteral("a"));
        touch(QStringLiteral("b"));
        ASSERT_EQ(names(index, folder), QStringLiteral("a,b"));
        c.change();
        EXPECT_EQ(names(index, folder), QString::fromLatin1(c.listed));
        EXPECT_EQ(names(index, folder), fresh());
    }
}

TEST_P(FolderIndexTest, ChangesToASettledFolderAreSeen) {
    touch(QStringLiteral("a"));
    struct timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    ASSERT_EQ(names(index, folder), QStringLiteral("a"));
    ASSERT_EQ(names(index, folder), QStringLiteral("a")); // trusted now
    touch(QStringLiteral("b"));
    EXPECT_EQ(names(index, folder), QStringLiteral("a,b"));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("a")), path(QStringLiteral("c"))));
    EXPECT_EQ(names(index, folder), QStringLiteral("b,c"));
}

TEST_P(FolderIndexTest, NewNamesOneByOneOrManyAtOnceSortAsAFreshListing) {
    const QStringList first = {QStringLiteral("item 10"), QStringLiteral("Item 9"),
                               QStringLiteral("item 100"), QStringLiteral("ITEM 9"), QStringLiteral("zeta")};
    for (const QString& name : first) {
        touch(name);
        EXPECT_EQ(names(index, folder), fresh());
    }
    for (int number = 0; number < 40; ++number)
        touch(QStringLiteral("%1 %2")
                  .arg(number % 2 ? QStringLiteral("Item") : QStringLiteral("item"))
                  .arg(number));
    EXPECT_EQ(names(index, folder), fresh());
    for (int number = 0; number < 40; number += 3)
        remove(QStringLiteral("%1 %2")
                   .arg(number % 2 ? QStringLiteral("Item") : QStringLiteral("item"))
                   .arg(number));
    touch(QStringLiteral("item 7b"));
    EXPECT_EQ(names(index, folder), fresh());
}

TEST_P(FolderIndexTest, AHeldListStaysAsItWasWhenTheFolderChanges) {
    touch(QStringLiteral("a"));
    const auto held = index.entries(folder);
    touch(QStringLiteral("b"));
    const auto now = index.entries(folder);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(now->size(), 2u);
}

TEST_P(FolderIndexTest, AFolderReplacedOrRemovedBehindTheIndex) {
    touch(QStringLiteral("old"));
    ASSERT_EQ(names(index, folder), QStringLiteral("old"));
    ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".moved")));
    ASSERT_TRUE(QDir().mkpath(folder));
    touch(QStringLiteral("new"));
    EXPECT_EQ(names(index, folder), QStringLiteral("new"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_THROW(index.entries(folder), FileSystemError);
    QFile file(dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_THROW(index.entries(file.fileName()), FileSystemError);
}

TEST_P(FolderIndexTest, NameClashesIgnoreCaseAndCountItemsNotListed) {
    touch(QStringLiteral("Save.bin"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Save.bin")), path(QStringLiteral("Link"))));
    EXPECT_TRUE(index.hasNameIgnoringCase(folder, QStringLiteral("save.BIN")));
    EXPECT_TRUE(index.hasNameIgnoringCase(folder, QStringLiteral("link")));
    EXPECT_FALSE(index.hasNameIgnoringCase(folder, QStringLiteral("other")));
    // The item's own name, as when it is renamed to another case of it.
    EXPECT_FALSE(
        index.hasNameIgnoringCase(folder, QStringLiteral("SAVE.bin"), path(QStringLiteral("Save.bin"))));
    touch(QStringLiteral("other"));
    EXPECT_TRUE(index.hasNameIgnoringCase(folder, QStringLiteral("OTHER")));
    // Names gone, renamed or made since the last look count as they stand now.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("other"))));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("Save.bin")), path(QStringLiteral("Game.bin"))));
    touch(QString::fromUtf8("\xE2\x84\xAA.bin")); // the Kelvin sign folds to k
    EXPECT_FALSE(index.hasNameIgnoringCase(folder, QStringLiteral("other")));
    EXPECT_FALSE(index.hasNameIgnoringCase(folder, QStringLiteral("save.bin")));
    EXPECT_TRUE(index.hasNameIgnoringCase(folder, QStringLiteral("GAME.BIN")));
    EXPECT_TRUE(index.hasNameIgnoringCase(folder, QStringLiteral("k.BIN")));
}

INSTANTIATE_TEST_SUITE_P(WatchedOrByTime, FolderIndexTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Watched" : "ByTime";
                         });
