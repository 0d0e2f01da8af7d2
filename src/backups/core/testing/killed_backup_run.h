#pragma once

// What a backup run killed while it wrote a folder leaves of its claim: the very record a running
// claim writes, which nobody locks any more.
#include "backups/core/save_backup_leftovers.h"
#include "base/held_folder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

namespace kestrune::testing {

// The record a run that held the folder (as it stands now) leaves in `records` when it is killed;
// answers its path.
inline QString recordKilledRun(const QString& records, const QString& folder) {
    const auto claimsIn = [&records] {
        const QStringList names = QDir(records).entryList({QStringLiteral("*.claim")}, QDir::Files);
        return QSet<QString>(names.cbegin(), names.cend());
    };
    const QSet<QString> before = claimsIn();
    QString name;
    QByteArray bytes;
    {
        SaveBackupFolderClaims run(records);
        run.claim(*fs::HeldFolder::hold(folder));
        const QSet<QString> written = claimsIn() - before;
        EXPECT_EQ(written.size(), 1);
        name = written.isEmpty() ? QString() : *written.cbegin();
        QFile file(QDir(records).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }
    // Killed: the record stays, unlocked.
    QFile file(QDir(records).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return file.fileName();
}

} // namespace kestrune::testing
