#pragma once

#include "base/private_json_store.h"
#include "base/private_json_writer.h"
#include "transfers/transfer_history.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

namespace kestrune {

// The last 100 finished transfers, newest first, for the transfer panel; kept in one private
// file. Unlike the journal, an unreadable file is not protected: the history starts empty and the
// next write replaces it. File failures are logged, never shown. Writes happen on the store's
// writer thread, the newest entries first (see PrivateJsonWriter); the entries change at once.
// Main thread only; the writer drains when the store is destroyed.
class TransferHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maximumEntries = 100;
    // Writes are at least this far apart (see PrivateJsonWriter::setMinimumInterval).
    static constexpr std::chrono::milliseconds writeInterval{250};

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
    // Adds the entries in order, each newer than the one before, and writes the file once.
    void recordBatch(QList<TransferHistoryEntry> entries);
    // Writes the file atomically; failures are logged and leave the entries as they are.
    void persist();
    // Blocks until every write handed over so far has ended.
    void flush() { writer_.flush(); }

    const QString& filePath() const { return file_.filePath(); }
    bool managesDirectoryPermissions() const { return file_.managesFolderPermissions(); }

signals:
    void entriesChanged();

private:
    QList<TransferHistoryEntry> entries_;
    PrivateJsonStore file_;
    // Last: destroyed first, so that it drains into a file that still exists.
    PrivateJsonWriter writer_;
};

} // namespace kestrune
