#pragma once

// The transfer journals a start finds after a save backup of 2,000 saves was killed 16 times over,
// for the benchmarks of a start:
//  - sixteenKilledBackups(): the file the sixteenth kill leaves: the fifteen earlier backups as the
//    starts after them left them (one run each), the last one's saves as its run journals them: a
//    window (64) ahead of the run and, of those it finished, what the journal's bound keeps.
//  - restoredOnce(sixteenKilledBackups()): the same after the start that followed (sixteen runs).
//  - sixteenKilledBackups(Running::wholeBatch): the last backup's 2,000 saves all journalled, as a
//    build that journalled a backup's whole batch at once left them.
//  - sixteenKilledBackupsAsSavesJournalled(): every unfinished save of the sixteen backups still
//    journalled one by one (17,814 records), as a journal left by a version that kept them.
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_journal_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <stdexcept>

namespace kestrune::bench::killed_backups {

inline constexpr int backups = 16;
inline constexpr int savesPerBackup = 2000;

// Where the kill came in backup n: how many of its saves had completed.
inline int completedAtKill(int backup) {
    return 100 + backup * 110;
}

inline QString backupFolder(int backup) {
    return QStringLiteral("/home/ana/Backups/Kestrune Saves 2026-12-%1 10-00-00 %2")
        .arg(backup + 1, 2, 10, QLatin1Char('0'))
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// One save of a backup as its run journals it.
inline TransferJournalRecord saveRecord(const QString& folder, const QUuid& batch, const QUuid& manifest,
                                        int save, const char* state, const QDateTime& at) {
    TransferJournalRecord record;
    record.id = QUuid::createUuid();
    record.batchID = batch;
    record.deviceIdentity = QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001");
    record.profile = QStringLiteral("DBI");
    record.name = QStringLiteral("slot%1.dat").arg(save, 4, 10, QLatin1Char('0'));
    record.direction = QStringLiteral("download");
    record.purpose = QStringLiteral("saveBackup");
    record.total = 32768;
    record.completed = QLatin1String(state) == QLatin1String("completed") ? record.total : 0;
    record.state = QString::fromLatin1(state);
    record.verification = QLatin1String(state) == QLatin1String("completed")
                              ? QStringLiteral("localBytesVerified")
                              : QStringLiteral("pending");
    record.updatedAt = at.addMSecs(save);
    TransferJournalRequest& request = record.request;
    request.kind = TransferJournalRequest::Kind::download;
    const QString parent = QStringLiteral("01000000000%1").arg(10000 + save / 20);
    request.setLocal(folder + QLatin1Char('/') + parent + QLatin1Char('/') + record.name,
                     LocalFileFingerprint{});
    request.storageName = QStringLiteral("Saves");
    request.parentPathNames = {parent};
    request.parentPathKnown = true;
    request.backupManifestPath = folder + QStringLiteral("/Kestrune Backup Manifest.json");
    request.backupManifestID = manifest;
    request.backupManifestDigest = QString(64, QLatin1Char('a'));
    request.backupManifestEntryID = QUuid::createUuid();
    request.remoteName = record.name;
    request.remoteSize = record.total;
    request.remoteModifiedAt = at;
    request.remoteIsFolder = false;
    return record;
}

// How the killed backup's run journalled its saves.
enum class Running {
    // Every save at the start; every finished one kept (the journal's bound had not trimmed yet).
    wholeBatch,
    // A window ahead of the run; the finished ones the journal's bound leaves beside `kept`.
    window,
    // Only the unfinished ones are left: what the fold at a start reads.
    unfinished,
};

inline constexpr int journalWindow = 64;

// The records a killed backup leaves beside `kept` records of earlier ones.
inline void appendKilledBackup(QList<TransferJournalRecord>& records, int backup, Running running) {
    const QString folder = backupFolder(backup);
    const QUuid batch = QUuid::createUuid();
    const QUuid manifest = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000 + backup * 3600, Qt::UTC);
    const int done = completedAtKill(backup);
    const qsizetype kept = records.size();
    const int journalled = running == Running::window ? done + journalWindow : savesPerBackup;
    const int finishedKept =
        running == Running::unfinished ? 0
        : running == Running::window
            ? int(std::max<qsizetype>(0, TransferJournalStore::maximumRecords - kept - journalWindow))
            : done;
    for (int save = std::max(0, done - finishedKept); save < std::min(journalled, savesPerBackup); ++save) {
        const char* state = save < done ? "completed" : save == done ? "transferring" : "waiting";
        records.append(saveRecord(folder, batch, manifest, save, state, at));
    }
}

// Writes the journal file at `path` (none for an empty journal), replacing what is there.
inline void writeJournal(const QString& path, const QByteArray& journal) {
    QFile::remove(path);
    if (journal.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(journal) != journal.size())
        throw std::runtime_error("cannot write the journal");
}

// The journal as the start after `journal` leaves it.
inline QByteArray restoredOnce(const QByteArray& journal) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    writeJournal(path, journal);
    TransferJournalStore store{StoreLocation(path)};
    store.recoverLatestQueue();
    store.flush();
    return TransferJournalFormat::encode(store.records());
}

inline QByteArray sixteenKilledBackups(Running last = Running::window) {
    // The fifteen earlier backups, each folded into its run by the start after its kill.
    QList<TransferJournalRecord> records;
    for (int backup = 0; backup + 1 < backups; ++backup)
        appendKilledBackup(records, backup, Running::unfinished);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    writeJournal(path, TransferJournalFormat::encode(records));
    {
        TransferJournalStore store{StoreLocation(path)};
        store.recoverLatestQueue();
        store.flush();
        records = store.records();
    }
    appendKilledBackup(records, backups - 1, last);
    return TransferJournalFormat::encode(records);
}

inline QByteArray sixteenKilledBackupsAsSavesJournalled() {
    QList<TransferJournalRecord> records;
    for (int backup = 0; backup < backups; ++backup)
        appendKilledBackup(records, backup, Running::unfinished);
    return TransferJournalFormat::encode(records);
}

} // namespace kestrune::bench::killed_backups
