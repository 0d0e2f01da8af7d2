/*
 * Checks the local item helpers against literal paths and a real temporary folder. The first test
 * needs no disk; the second builds a file, a hidden file, a folder and a link, then lists and
 * reads them and provokes two failures.
 */
#include "base/file_system.h"
#include "session/local_items.h"
#include "testing/local_test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::UnorderedElementsAre;

TEST(LocalItems, PathsSplitAndJoinOnSlashes) {
    const struct {
        const char* path;
        const char* last;
    } cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/", ""}, {"", ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(localitems::lastPathComponent(QString::fromUtf8(item.path)), QString::fromUtf8(item.last))
            << item.path;
    // A folder that already ends in a slash, the root included, must not gain a second one.
    EXPECT_EQ(localitems::childPath(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(localitems::childPath(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(localitems::childPath(QStringLiteral("/"), QStringLiteral("b")), QStringLiteral("/b"));
}

TEST(LocalItems, FoldersListOnlyVisibleNamesAndItemsAreReadWithoutFollowingLinks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("file.bin")), "12345");
    writeFile(dir.filePath(QStringLiteral(".hidden")), "h");
    QDir(dir.path()).mkdir(QStringLiteral("Folder"));
    // The link points to a folder, so following it would report a directory; the checks below
    // expect a symbolic link instead.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Folder")), dir.filePath(QStringLiteral("link"))));

    // The listing comes in the file system's order, so the comparison ignores order. ".hidden"
    // must be absent.
    EXPECT_THAT(localitems::visibleChildNames(dir.path()),
                UnorderedElementsAre("file.bin", "Folder", "link"));
    EXPECT_TRUE(localitems::isHiddenName(QStringLiteral(".hidden")));
    // Only a leading dot hides a name; a trailing one does not.
    EXPECT_FALSE(localitems::isHiddenName(QStringLiteral("visible.")));

    const localitems::LocalItem file = localitems::readLocalItem(dir.filePath(QStringLiteral("file.bin")));
    EXPECT_TRUE(file.isRegularFile);
    EXPECT_EQ(file.size, std::optional<qint64>(5));
    EXPECT_TRUE(file.modifiedAt.has_value());
    const localitems::LocalItem folder = localitems::readLocalItem(dir.filePath(QStringLiteral("Folder")));
    EXPECT_TRUE(folder.isDirectory);
    EXPECT_FALSE(folder.size.has_value());
    const localitems::LocalItem link = localitems::readLocalItem(dir.filePath(QStringLiteral("link")));
    EXPECT_TRUE(link.isSymbolicLink);
    EXPECT_FALSE(link.isDirectory);

    // Opening a regular file with O_DIRECTORY fails, which must surface as an exception and not as
    // an empty list.
    EXPECT_THROW(localitems::visibleChildNames(dir.filePath(QStringLiteral("file.bin"))), FileSystemError);
    EXPECT_THROW(localitems::readLocalItem(dir.filePath(QStringLiteral("missing"))), FileSystemError);
}

} // namespace
} // namespace kestrune::testing
