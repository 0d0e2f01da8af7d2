#include "transfers/transfer_history_store.h"

namespace kestrune {

TransferHistoryStore::TransferHistoryStore(StoreLocation location, QObject* parent)
    : QObject(parent)
    , file_(std::move(location), {QStringLiteral("transfer-history"),
                                  PrivateJsonStore::UnreadableFile::replace,
                                  /*logsPermissionFailures=*/true,
                                  {}}) {
    // An unreadable history only costs the list; the next write replaces the file.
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
    entries_.prepend(std::move(entry));
    if (entries_.size() > maximumEntries)
        entries_.resize(maximumEntries);
    emit entriesChanged();
    persist();
}

void TransferHistoryStore::persist() {
    // Failures are logged by the file and leave the entries as they are.
    file_.persist(TransferHistoryFormat::encode(entries_));
}

} // namespace kestrune
