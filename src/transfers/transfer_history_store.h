#pragma once

#include "base/private_json_store.h"
#include "transfers/transfer_history.h"

#include <QList>
#include <QObject>
#include <QString>

namespace kestrune {

// The last 100 finished transfers, newest first, for the transfer panel; kept in one private
// file. Unlike the journal, an unreadable file is not protected: the history starts empty and the
// next write replaces it. File failures are logged, never shown. Main thread only.
class TransferHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maximumEntries = 100;

    // The file is 0600, its folder 0700 at the default location. Makes an existing file private,
    // then loads it.
    explicit TransferHistoryStore(StoreLocation location, QObject* parent = nullptr);

    // "history.json" in the launch's storage root, else "transfer-history-v1.json" in the user's
    // data folder, which the store then keeps private.
    static StoreLocation location(const AppConfiguration& configuration);

    const QList<TransferHistoryEntry>& entries() const { return entries_; }
    // For the panel's clear-history action, which then calls persist(). Keeps at most 100.
    void setEntries(QList<TransferHistoryEntry> entries);
    // Adds the entry as the newest, drops the oldest beyond 100 and writes the file.
    void record(TransferHistoryEntry entry);
    // Writes the file atomically; failures are logged and leave the entries as they are.
    void persist();

    const QString& filePath() const { return file_.filePath(); }
    bool managesDirectoryPermissions() const { return file_.managesFolderPermissions(); }

signals:
    void entriesChanged();

private:
    QList<TransferHistoryEntry> entries_;
    PrivateJsonStore file_;
};

} // namespace kestrune
