/*
 * Exercises reading the application's own files against a real temporary folder: plain files
 * around the size limit, a missing file, links, and items that are not regular files. A helper
 * turns each read into a value holding bytes, a refusal or neither, so the cases can be compared
 * in one line.
 */
#include "base/own_file.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrune;
using kestrune::testing::PlantedItem;

namespace {

// What reading the path gave: the bytes, nothing, or the refusal.
struct Outcome {
    // Bytes and refusal are never both set; both empty means that no file was there.
    std::optional<QByteArray> bytes;
    std::optional<RefusedFileError::Reason> refused;
    qint64 refusedSize = -1;
};

// Catches refusals only: any other failure, such as a plain FileSystemError, passes through and
// fails the test.
Outcome read(const QString& path, qint64 maximumSize, fs::FinalLink link) {
    Outcome outcome;
    try {
        outcome.bytes = fs::readOwnFile(path, maximumSize, link);
    } catch (const RefusedFileError& error) {
        outcome.refused = error.reason();
        outcome.refusedSize = error.size();
    }
    return outcome;
}

} // namespace

TEST(OwnFile, ARegularFileUpToItsLimitIsReadAndAnythingElseIsRefusedUnopened) {
    using Reason = RefusedFileError::Reason;
    using fs::FinalLink;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    kestrune::testing::writeFile(file, "0123456789");
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));

    // The file holds ten bytes: a limit of 10 still reads it, since only a larger size is refused,
    // and 9 refuses it.
    EXPECT_EQ(read(file, 10, FinalLink::refuse).bytes, std::optional<QByteArray>("0123456789"));
    EXPECT_EQ(read(file, 9, FinalLink::refuse).refused, Reason::tooLarge);
    EXPECT_EQ(read(file, 9, FinalLink::refuse).refusedSize, 10);
    EXPECT_EQ(read(dir.filePath(QStringLiteral("missing")), 10, FinalLink::refuse).bytes, std::nullopt);
    // The bytes are also empty after a refusal, so this second check is what tells a missing file
    // from a refused one.
    EXPECT_FALSE(read(dir.filePath(QStringLiteral("missing")), 10, FinalLink::refuse).refused);
    // A link is followed only where asked, and then only to a regular file within the limit.
    EXPECT_EQ(read(link, 10, FinalLink::refuse).refused, Reason::notRegularFile);
    EXPECT_EQ(read(link, 10, FinalLink::followToRegularFile).bytes, std::optional<QByteArray>("0123456789"));
    // The limit applies to the ten bytes of the file the link points to, not to the size of the
    // link itself.
    EXPECT_EQ(read(link, 9, FinalLink::followToRegularFile).refused, Reason::tooLarge);

    const struct {
        PlantedItem item;
        Reason reason;
    } planted[] = {
        {PlantedItem::fifo, Reason::notRegularFile},
        {PlantedItem::linkToFifo, Reason::notRegularFile},
        {PlantedItem::linkToSocket, Reason::notRegularFile},
        {PlantedItem::linkToNothing, Reason::notRegularFile},
        {PlantedItem::folder, Reason::notRegularFile},
        {PlantedItem::largeFile, Reason::tooLarge},
        {PlantedItem::linkToLargeFile, Reason::tooLarge},
    };
    for (const auto& test : planted) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(test.item));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("own"));
        kestrune::testing::plant(path, test.item, 11);
        // Links are followed here so that each is judged by what it leads to; with
        // FinalLink::refuse every link would give notRegularFile, the one to the large file
        // included.
        EXPECT_EQ(read(path, 10, FinalLink::followToRegularFile).refused, test.reason);
    }
}
