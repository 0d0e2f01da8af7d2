#include "transfers/transfer_history_store.h"

#include <algorithm>

namespace kestrune {

TransferHistoryStore::TransferHistoryStore(StoreLocation location, QObject* parent)
    : QObject(parent)
    , file_(std::move(location), {QStringLiteral("transfer-history"),
                                  PrivateJsonStore::UnreadableFile::replace,
                                  /*logsPermissionFailures=*/true,
                                  {},
                                  /*removesAbandonedTemporaries=*/true,
                                  /*logsReplacedFile=*/true})
    , writer_(file_) {
    // Finished items arrive in bursts; one write a quarter second apart carries them all.
    writer_.setMinimumInterval(writeInterval, true);
    // An unreadable history only costs the list; the next write replaces the file. The file given up
    // is logged as "transfer-history.load.failed".
    file_.load([this](const QByteArray& bytes) {
        QList<TransferHistoryEntry> loaded = TransferHistoryFormat::decode(bytes);
        if (loaded.size() > maximumEntries)
            loaded.resize(maximumEntries);
        entries_ = std::move(loaded);
    });
}

StoreLocation TransferHistoryStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("history.json"),
                                    QStringLiteral("transfer-history-v1.json"));
}

void TransferHistoryStore::setEntries(QList<TransferHistoryEntry> entries) {
    if (entries.size() > maximumEntries)
        entries.resize(maximumEntries);
    entries_ = std::move(entries);
    emit entriesChanged();
}

void TransferHistoryStore::record(TransferHistoryEntry entry) {
    QList<TransferHistoryEntry> entries;
    entries.append(std::move(entry));
    recordBatch(std::move(entries));
}

void TransferHistoryStore::recordBatch(QList<TransferHistoryEntry> entries) {
    if (entries.isEmpty())
        return;
    // Newest first: the last entry of the batch leads.
    std::reverse(entries.begin(), entries.end());
    if (entries.size() > maximumEntries)
        entries.resize(maximumEntries);
    entries.append(entries_.first(std::min(entries_.size(), maximumEntries - entries.size())));
    entries_ = std::move(entries);
    emit entriesChanged();
    persist();
}

void TransferHistoryStore::persist() {
    // Failures are logged by the file and leave the entries as they are.
    const QList<TransferHistoryEntry> snapshot = entries_;
    writer_.submit([snapshot] { return TransferHistoryFormat::encode(snapshot); });
}

} // namespace kestrune
