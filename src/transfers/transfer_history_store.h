#pragma once

#include "transfers/transfer_history.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace kestrune {

// The last 100 finished transfers, newest first, for the transfer panel; kept in one private
// file. Unlike the journal, an unreadable file is not protected: the history starts empty and the
// next write replaces it. File failures are logged, never shown. Main thread only.
class TransferHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maximumEntries = 100;

    // Without a path the store uses defaultFilePath() and keeps that folder private (0700); the
    // file is 0600 either way. Makes an existing file private, then loads it.
    explicit TransferHistoryStore(std::optional<QString> filePath = std::nullopt, QObject* parent = nullptr);

    // "transfer-history-v1.json" in the data folder's "Kestrune".
    static QString defaultFilePath();

    const QList<TransferHistoryEntry>& entries() const { return entries_; }
    // For the panel's clear-history action, which then calls persist(). Keeps at most 100.
    void setEntries(QList<TransferHistoryEntry> entries);
    // Adds the entry as the newest, drops the oldest beyond 100 and writes the file.
    void record(TransferHistoryEntry entry);
    // Writes the file atomically; failures are logged and leave the entries as they are.
    void persist();

    const QString& filePath() const { return filePath_; }
    bool managesDirectoryPermissions() const { return managesDirectoryPermissions_; }

signals:
    void entriesChanged();

private:
    void applyPrivatePermissionsIfPresent();
    void load();

    QList<TransferHistoryEntry> entries_;
    QString filePath_;
    bool managesDirectoryPermissions_ = false;
};

} // namespace kestrune
