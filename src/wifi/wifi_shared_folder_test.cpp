#include "testing/local_test_files.h"
#include "wifi/wifi_shared_folder.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::wifi {
namespace {

using kestrune::testing::fileContents;
using kestrune::testing::folderEntries;
using kestrune::testing::writeFile;

class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        share_ = dir_.filePath(QStringLiteral("share"));
        writeFile(share_ + QStringLiteral("/a.txt"), "hello");
        writeFile(share_ + QStringLiteral("/.DS_Store"), "x");
        writeFile(share_ + QStringLiteral("/photos/p.jpg"), "p");
        ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), share_ + QStringLiteral("/link.txt")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(share_ + QStringLiteral("/pipe")).constData(), 0600), 0);
        folder_ = openSharedFolder(share_);
    }

    int folder() const { return folder_.get(); }

    QTemporaryDir dir_;
    QString share_;
    fs::UniqueFd folder_;
};

TEST_F(SharedFolderTest, ListsOnlyVisibleRegularFiles) {
    const QList<ListedFile> files = listRegularFiles(folder());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().name, "a.txt");
    EXPECT_EQ(files.first().size, 5);
    // A second listing through the same descriptor starts from the top again.
    EXPECT_EQ(listRegularFiles(folder()).size(), 1);
    EXPECT_TRUE(listRegularFiles(-1).isEmpty());
}

TEST_F(SharedFolderTest, OpensRegularFilesOnlyAndNeverWaitsOnAFifo) {
    EXPECT_TRUE(openRegularFileForReading(folder(), "a.txt").isOpen());
    for (const QByteArray name :
         {"link.txt", "photos", "pipe", "missing", "", "photos/p.jpg", "../share/a.txt"})
        EXPECT_FALSE(openRegularFileForReading(folder(), name).isOpen()) << name.toStdString();
}

TEST_F(SharedFolderTest, FolderOpeningRefusesLinksAndFiles) {
    ASSERT_TRUE(QFile::link(share_, dir_.filePath(QStringLiteral("share-link"))));
    const struct {
        QString path;
        int code;
    } cases[] = {
        {dir_.filePath(QStringLiteral("share-link")), ELOOP},
        {share_ + QStringLiteral("/a.txt"), ENOTDIR},
        {dir_.filePath(QStringLiteral("missing")), ENOENT},
    };
    for (const auto& c : cases) {
        try {
            openSharedFolder(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), c.code) << c.path.toStdString();
        }
    }
}

TEST_F(SharedFolderTest, NewFilesArePrivateAndNeverReuseAnEntry) {
    fs::OpenResult created = createNewFile(folder(), ".tmp-upload");
    ASSERT_TRUE(created.fd.isOpen());
    EXPECT_EQ(kestrune::testing::fileMode(share_ + QStringLiteral("/.tmp-upload")), mode_t(0600));
    EXPECT_EQ(createNewFile(folder(), ".tmp-upload").error, EEXIST);
    EXPECT_EQ(createNewFile(folder(), "link.txt").error, EEXIST);
    EXPECT_EQ(fileContents(share_ + QStringLiteral("/a.txt")), "hello");
}

TEST(SharedFolderNames, NumberedCandidatesKeepTheExtension) {
    const struct {
        const char* desired;
        int attempt;
        const char* candidate;
    } cases[] = {
        {"photo.jpg", 0, "photo.jpg"},
        {"photo.jpg", 1, "photo 2.jpg"},
        {"photo.jpg", 9999, "photo 10000.jpg"},
        {"README", 1, "README 2"},
        {"archive.tar.gz", 1, "archive.tar 2.gz"},
        {".profile", 1, ".profile 2"},
        {"name.", 1, "name. 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(publicationCandidate(QString::fromUtf8(c.desired), c.attempt),
                  QString::fromUtf8(c.candidate));
}

TEST_F(SharedFolderTest, PublicationNumbersClashesAndNeverReplaces) {
    for (const char* expected : {"photo.jpg", "photo 2.jpg", "photo 3.jpg"}) {
        const QByteArray temporary = QByteArray(".up-") + expected;
        writeFile(share_ + '/' + QString::fromUtf8(temporary), expected);
        EXPECT_EQ(publishWithoutReplacing(folder(), temporary, QStringLiteral("photo.jpg")),
                  QString::fromUtf8(expected));
    }
    EXPECT_EQ(fileContents(share_ + QStringLiteral("/photo.jpg")), "photo.jpg");
    EXPECT_EQ(fileContents(share_ + QStringLiteral("/photo 3.jpg")), "photo 3.jpg");
    writeFile(share_ + QStringLiteral("/.up"), "new");
    EXPECT_EQ(publishWithoutReplacing(folder(), ".up", QStringLiteral("link.txt")),
              QStringLiteral("link 2.txt"));
    EXPECT_EQ(QFile::symLinkTarget(share_ + QStringLiteral("/link.txt")), share_ + QStringLiteral("/a.txt"));
}

TEST_F(SharedFolderTest, PublicationFailsWhenTheTemporaryFileIsGone) {
    try {
        publishWithoutReplacing(folder(), ".gone", QStringLiteral("x.txt"));
        FAIL();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), QStringLiteral("x.txt"));
    }
}

TEST_F(SharedFolderTest, FreeSpaceIsKnownForAnOpenFolder) {
    EXPECT_GT(availableBytes(folder()).value_or(-1), 0);
    EXPECT_EQ(availableBytes(-1), std::nullopt);
}

} // namespace
} // namespace kestrune::wifi
