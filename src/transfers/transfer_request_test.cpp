/*
 * Checks the size and binding answers of queue requests, the equality of bindings and replacement
 * snapshots, and the date tolerance. The helpers build requests that share one device identity and
 * connection generation 7, so a test varies only the part it is about.
 */
#include "session/upload_types.h"
#include "transfers/transfer_request.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

TransferRequestBinding binding(std::optional<QStringList> parentPath) {
    TransferRequestBinding result;
    result.deviceIdentity = QStringLiteral("057E:3000:DBI:XYZ");
    result.connectionGeneration = 7;
    result.remoteParentPath = std::move(parentPath);
    return result;
}

// The default parent path is an empty list, which is a known path; std::nullopt has to be passed
// to get an unknown one.
TransferQueueRequest download(quint64 size, std::optional<QStringList> parentPath = QStringList{}) {
    TransferQueueRequest::Download request;
    request.object.size = size;
    request.destination = QStringLiteral("/tmp/x");
    request.binding = binding(std::move(parentPath));
    return request;
}

// Without a size the source is described as an existing folder, with one as an existing file.
TransferQueueRequest upload(std::optional<quint64> size) {
    TransferQueueRequest::Upload request;
    request.localPath = QStringLiteral("/tmp/game.nsp");
    request.expectedSource.exists = true;
    request.expectedSource.isDirectory = !size.has_value();
    request.expectedSource.size = size;
    request.binding = binding(QStringList{QStringLiteral("Games")});
    return request;
}

QDateTime moment(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace

TEST(TransferQueueRequest, ExpectedSize) {
    EXPECT_EQ(download(4096).expectedSize(), 4096u);
    // A download size of 0 reads as unknown, so the answer is empty and not 0.
    EXPECT_EQ(download(0).expectedSize(), std::nullopt);
    EXPECT_EQ(upload(12).expectedSize(), 12u);
    EXPECT_EQ(upload(std::nullopt).expectedSize(), std::nullopt);
}

TEST(TransferQueueRequest, IsBoundNeedsTheSameConnectionAndAKnownParent) {
    const QString device = QStringLiteral("057E:3000:DBI:XYZ");
    EXPECT_TRUE(download(1, QStringList{}).isBound(device, 7));
    EXPECT_TRUE(upload(1).isBound(device, 7));
    // Device and generation match here, so only the unknown parent path can make the answer false.
    EXPECT_FALSE(download(1, std::nullopt).isBound(device, 7));
    EXPECT_FALSE(download(1).isBound(device, 8));
    EXPECT_FALSE(download(1).isBound(QStringLiteral("057E:3000:DBI:OTHER"), 7));
}

TEST(TransferRequestBinding, EqualityCoversTheSourceTree) {
    auto a = binding(QStringList{QStringLiteral("a")});
    auto b = a;
    EXPECT_EQ(a, b);
    b.expectedSourceTree = LocalFileFingerprintTree{{QStringLiteral("x"), LocalFileFingerprint{}}};
    EXPECT_NE(a, b);
    LocalFileFingerprint existing;
    existing.exists = true;
    // Both trees now hold the same path and differ only in the fingerprint's `exists`, so equality
    // has to compare the entries' contents and not just their keys.
    a.expectedSourceTree = LocalFileFingerprintTree{{QStringLiteral("x"), existing}};
    EXPECT_NE(a, b);
}

TEST(TransferFingerprint, TimestampsMatchWithinTwoSeconds) {
    // 1000 and 3000 lie exactly on the 2000 ms limit and match in both orders; 3001 is the first
    // value beyond it. A missing date matches nothing, not even another missing date.
    const struct {
        std::optional<QDateTime> a;
        std::optional<QDateTime> b;
        bool expected;
    } cases[] = {
        {moment(1000), moment(1001), true},  {moment(1000), moment(3000), true},
        {moment(3000), moment(1000), true},  {moment(1000), moment(3001), false},
        {std::nullopt, moment(1000), false}, {moment(1000), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(TransferFingerprint::timestampsMatch(test.a, test.b), test.expected);
}

TEST(UploadReplacementSnapshot, ExpectedEqualityIsStrict) {
    MTPObject object;
    object.id = 5;
    object.name = QStringLiteral("save.bin");
    UploadReplacementSnapshot snapshot;
    snapshot.entries[QString()] = UploadReplacementSnapshot::Expected::object(object);
    snapshot.entries[QStringLiteral("child")] = UploadReplacementSnapshot::Expected::absent();
    UploadReplacementSnapshot same = snapshot;
    EXPECT_EQ(snapshot, same);
    EXPECT_TRUE(snapshot.entries[QStringLiteral("child")].isAbsent());
    // Id and name stay as they were, so the size alone has to tell the two objects apart.
    object.size = 1;
    same.entries[QString()] = UploadReplacementSnapshot::Expected::object(object);
    EXPECT_NE(snapshot, same);
    same = snapshot;
    // The entries are equal again after the copy, which leaves this flag as the only difference.
    same.requiresConfirmation = true;
    EXPECT_NE(snapshot, same);
    EXPECT_EQ(static_cast<int>(UploadMode::dbiPackageInstall), 1);
}
