#include "session/upload_leftovers.h"

#include "base/errors.h"
#include "base/log_line.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "session/safe_upload.h"

#include <QRegularExpression>
#include <cstdlib>

namespace kestrune::leftovers {

namespace {

constexpr const char* uuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

const QRegularExpression& temporaryPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.kestrune-%1\\.uploading$").arg(QLatin1String(uuidPattern)),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& backupPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(.*)\\.kestrune-backup-(%1)$").arg(QLatin1String(uuidPattern)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The name a backup goes back to: the replaced file's own spelling when the backup kept it whole.
QString restoredName(const QString& backup, const QString& name) {
    const QString prefix = backupPattern().match(backup).captured(1);
    return namesEqualIgnoringCase(prefix, name) ? prefix : name;
}

} // namespace

bool isTemporaryUploadName(const QString& name) {
    return temporaryPattern().match(name).hasMatch();
}

bool isBackupNameOf(const QString& candidate, const QString& name) {
    const QRegularExpressionMatch match = backupPattern().match(candidate);
    if (!match.hasMatch() || name.isEmpty())
        return false;
    // The backup name cuts long names short; made again from the same id, it must agree.
    return namesEqualIgnoringCase(candidate, SafeUpload::temporaryBackupName(name, match.captured(2)));
}

bool holdsSentFile(const MTPObject& object, const InterruptedUpload& upload) {
    if (object.isFolder() || !upload.size || !upload.modifiedAt || !upload.modifiedAt->isValid() ||
        object.size != *upload.size)
        return false;
    const std::optional<QDateTime>& date = object.modifiedAt ? object.modifiedAt : object.createdAt;
    // Device dates have whole seconds, and some devices round them.
    return date && date->isValid() && std::llabs(date->msecsTo(*upload.modifiedAt)) <= 2000;
}

Outcome settle(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const InterruptedUpload& upload,
               const std::stop_token& token) {
    const QList<MTPObject> listed = listing::listFolder(channel, facts, upload.storageID,
                                                        listing::listableParent(upload.parentID), token);
    Outcome outcome;
    const auto keep = [&](const MTPObject& object, const std::exception* error) {
        outcome.unsettled.append(object.name);
        if (error)
            channel.logError(*error, LogLine(QStringLiteral("mtp.upload.leftover-failed"))
                                         .field("object", object.id)
                                         .field("name", object.name));
        else
            channel.logWarn(LogLine(QStringLiteral("mtp.upload.leftover-kept"))
                                .field("object", object.id)
                                .field("name", object.name));
    };
    const auto remove = [&](const MTPObject& object) {
        try {
            edits::deleteObject(channel, object.id, token);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            keep(object, &error);
            return false;
        }
        outcome.removed.append(object.name);
        channel.logInfo(LogLine(QStringLiteral("mtp.upload.leftover-removed"))
                            .field("object", object.id)
                            .field("name", object.name));
        return true;
    };

    QList<MTPObject> remaining;
    QList<MTPObject> backups;
    for (const MTPObject& object : listed) {
        if (!object.isFolder() && isTemporaryUploadName(object.name)) {
            if (remove(object))
                continue;
        } else if (!object.isFolder() && isBackupNameOf(object.name, upload.name)) {
            backups.append(object);
        }
        remaining.append(object);
    }
    const QList<MTPObject> finals = objectsNamed(remaining, upload.name);
    outcome.uploadComplete = finals.size() == 1 && holdsSentFile(finals.first(), upload);

    if (outcome.uploadComplete) {
        // The replacement reached its end: the backup is the old version nobody wants back.
        for (const MTPObject& backup : backups)
            remove(backup);
    } else if (finals.isEmpty() && backups.size() == 1) {
        const MTPObject& backup = backups.first();
        const QString name = restoredName(backup.name, upload.name);
        try {
            edits::renameWithin(channel, facts, backup.id, name, remaining, token);
            outcome.restored.append(backup.name);
            channel.logInfo(LogLine(QStringLiteral("mtp.upload.leftover-restored"))
                                .field("object", backup.id)
                                .field("name", name));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            keep(backup, &error);
        }
    } else {
        // The final name holds something else, or several backups compete for it: deleting or
        // renaming could lose the only copy of the old version.
        for (const MTPObject& backup : backups)
            keep(backup, nullptr);
    }
    return outcome;
}

} // namespace kestrune::leftovers
