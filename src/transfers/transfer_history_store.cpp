#include "transfers/transfer_history_store.h"

#include "base/file_system.h"
#include "base/kestrune_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>

namespace kestrune {

namespace {

const QString persistFailed = QStringLiteral("transfer-history.persist.failed");
const QString permissionsFailed = QStringLiteral("transfer-history.permissions.failed");

} // namespace

TransferHistoryStore::TransferHistoryStore(std::optional<QString> filePath, QObject* parent)
    : QObject(parent) {
    managesDirectoryPermissions_ = !filePath.has_value();
    filePath_ = filePath ? QFileInfo(*filePath).absoluteFilePath() : defaultFilePath();
    applyPrivatePermissionsIfPresent();
    load();
}

QString TransferHistoryStore::defaultFilePath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Kestrune/transfer-history-v1.json");
}

void TransferHistoryStore::applyPrivatePermissionsIfPresent() {
    const QByteArray file = fs::encodedPath(filePath_);
    struct stat info {};
    if (::stat(file.constData(), &info) != 0)
        return;
    if (managesDirectoryPermissions_) {
        const QString folder = QFileInfo(filePath_).absolutePath();
        if (::chmod(fs::encodedPath(folder).constData(), 0700) != 0) {
            KestruneLog::error(
                FileSystemError(QStringLiteral(QT_TRID_NOOP("protect the folder")), folder, errno),
                permissionsFailed);
            return;
        }
    }
    if (::chmod(file.constData(), 0600) != 0)
        KestruneLog::error(FileSystemError(QStringLiteral(QT_TRID_NOOP("protect")), filePath_, errno),
                           permissionsFailed);
}

void TransferHistoryStore::load() {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    try {
        QList<TransferHistoryEntry> loaded = TransferHistoryFormat::decode(file.readAll());
        if (loaded.size() > maximumEntries)
            loaded.resize(maximumEntries);
        entries_ = std::move(loaded);
    } catch (const std::exception&) {
        // An unreadable history only costs the list; the next write replaces the file.
    }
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
    try {
        const QString folder = QFileInfo(filePath_).absolutePath();
        if (managesDirectoryPermissions_) {
            fs::ensurePrivateDirectory(folder, 0700);
        } else {
            errno = 0;
            if (!QDir().mkpath(folder))
                throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), folder,
                                      errno != 0 ? errno : EIO);
        }
        // The temporary file is created 0600 before its first byte, then renamed over the old one.
        fs::writeFileAtomically(filePath_, TransferHistoryFormat::encode(entries_), 0600);
    } catch (const std::exception& error) {
        KestruneLog::error(error, persistFailed);
    }
}

} // namespace kestrune
