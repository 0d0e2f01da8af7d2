#pragma once

// The executor's state of the save groups it stages, names and receipts: shared by its files.
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipt_book.h"
#include "transfer_engine/item_execution.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>

namespace kestrune {

// A save downloaded under its staging name, waiting for its group's sync.
struct ItemExecutor::StagedSave {
    QUuid queueID;
    // Its destination is where the save is named.
    SaveBackupManifestStore::Receipt receipt;
    QString staged;
    QString target;
    quint64 bytes = 0;
};

// How a staged save ended, kept until its confirmation takes it.
struct ItemExecutor::SaveOutcome {
    bool known = false;
    std::exception_ptr failure;
    std::function<void(std::exception_ptr)> done;
};

// What the file worker made of a group: each save named (or its failure) and measured.
struct ItemExecutor::PublishedGroup {
    QList<std::exception_ptr> failures;
    SaveBackupReceiptBook::MeasuredGroup measured;
    // What proves the group's names its own until its receipts are written.
    std::optional<QString> naming;
};

// Resumed once a group being published has been named.
struct ItemExecutor::RoomForSaves {
    ItemExecutor* executor = nullptr;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> flow) { executor->roomWaiters_.push_back(flow); }
    void await_resume() const {}
};

} // namespace kestrune
