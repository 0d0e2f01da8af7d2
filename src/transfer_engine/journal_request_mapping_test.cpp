/*
 * Checks the mapping from queue requests to journal records, once for an upload and once for a
 * download of a folder. Both tests build a request from the shared storage and binding helpers,
 * map it and compare the fields. The upload is mapped twice, with and without its storage in the
 * list, and the download runs through the three states a parent path can have.
 */
#include "transfer_engine/journal_request_mapping.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

MTPStorage sdCard() {
    MTPStorage storage;
    storage.id = 0x00010001;
    storage.capacity = 64000;
    // The surrounding spaces are deliberate: the upload test expects "SD Card", so the name must
    // come out trimmed.
    storage.description = QStringLiteral("  SD Card ");
    return storage;
}

// Takes an optional so that a test can tell an unknown path from an empty one.
TransferRequestBinding binding(std::optional<QStringList> parentPath) {
    TransferRequestBinding made;
    made.deviceIdentity = QStringLiteral("057E:3000:DBI:X");
    made.connectionGeneration = 9;
    made.remoteParentPath = std::move(parentPath);
    made.agentOperationID = QStringLiteral("op-1");
    return made;
}

TEST(JournalRequestMapping, AnUploadKeepsItsLocalSideAndNamesItsStorage) {
    LocalFileFingerprint source;
    source.exists = true;
    source.isDirectory = false;
    source.size = 12;
    source.fileSystemFileNumber = 77;
    // The path is untidy on purpose. Dropping "./" and cancelling "games/.." leaves
    // /home/u/games/a.nsp, which is the local path expected below.
    const TransferQueueRequest request =
        TransferQueueRequest::Upload{QStringLiteral("/home/u/./games/../games/a.nsp"), 0x00010001, 5, source,
                                     binding(QStringList{QStringLiteral("Games")})};

    const TransferJournalRequest listed = journalRequest(request, {sdCard()});
    EXPECT_EQ(listed.kind, TransferJournalRequest::Kind::upload);
    EXPECT_EQ(listed.localPath, QStringLiteral("/home/u/games/a.nsp"));
    EXPECT_EQ(listed.localFingerprint.size, std::optional<quint64>(12));
    EXPECT_TRUE(listed.localExistenceKnown);
    EXPECT_EQ(listed.localFingerprint.exists, true);
    EXPECT_EQ(listed.localFingerprint.isDirectory, std::optional<bool>(false));
    EXPECT_EQ(listed.localFingerprint.fileSystemFileNumber, std::optional<quint64>(77));
    EXPECT_EQ(listed.storageName, QStringLiteral("SD Card"));
    EXPECT_EQ(listed.storageCapacity, 64000u);
    EXPECT_EQ(listed.parentPathNames, QStringList{QStringLiteral("Games")});
    EXPECT_EQ(listed.parentPathKnown, std::optional<bool>(true));
    EXPECT_EQ(listed.agentOperationID, std::optional<QString>(QStringLiteral("op-1")));
    // One remote field with a value is enough to fail this.
    EXPECT_FALSE(listed.remoteName || listed.remoteSize || listed.remoteIsFolder || listed.remoteModifiedAt);
    EXPECT_FALSE(listed.replaceExisting);

    // The same request without its storage in the list must fall back to the padded identifier.
    const TransferJournalRequest unlisted = journalRequest(request, {});
    EXPECT_EQ(unlisted.storageName, QStringLiteral("00010001"));
    EXPECT_EQ(unlisted.storageCapacity, 0u);
}

TEST(JournalRequestMapping, ADownloadNamesTheRemoteObjectAndItsParentPathKnowledge) {
    struct Case {
        std::optional<QStringList> parentPath;
        QStringList names;
        bool known;
    };
    // The first two rows expect the same empty names and differ only in whether the path is known.
    const Case cases[] = {
        {std::nullopt, {}, false},
        {QStringList{}, {}, true},
        {QStringList{QStringLiteral("a"), QStringLiteral("b")},
         {QStringLiteral("a"), QStringLiteral("b")},
         true},
    };
    MTPObject folder;
    folder.id = 40;
    folder.storageID = 0x00010001;
    folder.format = 0x3001;
    // Zero must arrive as a present value, not as an unset optional.
    folder.size = 0;
    folder.name = QStringLiteral("Saves");
    folder.modifiedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (const Case& c : cases) {
        // Replacing is switched on here because the upload test covers the opposite value.
        const TransferQueueRequest request = TransferQueueRequest::Download{
            folder, QStringLiteral("/tmp/x/Saves"), true, LocalFileFingerprint{}, binding(c.parentPath)};
        const TransferJournalRequest mapped = journalRequest(request, {sdCard()});
        EXPECT_EQ(mapped.kind, TransferJournalRequest::Kind::download);
        EXPECT_EQ(mapped.parentPathNames, c.names);
        EXPECT_EQ(mapped.parentPathKnown, std::optional<bool>(c.known));
        EXPECT_EQ(mapped.remoteName, std::optional<QString>(QStringLiteral("Saves")));
        EXPECT_EQ(mapped.remoteSize, std::optional<quint64>(0));
        EXPECT_EQ(mapped.remoteIsFolder, std::optional<bool>(true));
        EXPECT_EQ(mapped.remoteModifiedAt, folder.modifiedAt);
        EXPECT_TRUE(mapped.replaceExisting);
        // A destination that did not exist: only its absence is journalled.
        EXPECT_TRUE(mapped.localExistenceKnown);
        EXPECT_EQ(mapped.localFingerprint, LocalFileFingerprint{});
    }
}

} // namespace
} // namespace kestrune
