/*
 * Deletes and renames objects on the device. The delete by ID and the rename send their request
 * and then clear the search indexes, which may still hold the old state. The guarded deletes first
 * list the parent folder again, compare it with what the caller expected or approved, and end in
 * the delete by ID. A new name passes through validatedName() before it is sent.
 */
#include "base/localization.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mac_metadata_rules.h"
#include "session/mtp_device_session.h"
#include "session/upload_support.h"

namespace kestrune {

namespace {

constexpr quint32 rootParent = 0xFFFFFFFF;

// ObjectInfo gives 0 as the parent of a root item, while GetObjectHandles lists the root with
// 0xFFFFFFFF and would list the whole storage for 0.
quint32 listableParent(quint32 parentID) {
    return parentID == 0 ? rootParent : parentID;
}

[[noreturn]] void refuseMetadataCleanup() {
    throw MTPProtocolError::unsupported(localized("macOS metadata cleanup is not available for this item."));
}

} // namespace

// Callers must go on with the returned name, not the one they passed: “ a.txt ” comes back as
// “a.txt”. The length is counted in UTF-16 units after trimming, so an emoji outside the basic
// plane counts as two.
QString MTPDeviceSession::validatedName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.contains(QLatin1Char('/')) || trimmed.contains(QChar(u'\0')) ||
        trimmed.size() > ptpStringMaximumUnits)
        throw MTPProtocolError::unsupported(localized("Enter a valid name without the “/” character."));
    return trimmed;
}

// The second parameter is the object format, with 0 for none. If the request throws, the indexes
// stay as they are.
void MTPDeviceSession::deleteObject(quint32 objectID, std::stop_token token) {
    requestResponse(MTPOperation::deleteObject, {objectID, 0}, std::nullopt, token);
    clearSearchIndexes();
}

void MTPDeviceSession::deleteObject(const MTPObject& object,
                                    const std::optional<UploadReplacementSnapshot::Expected>& expected,
                                    std::stop_token token) {
    if (!expected) {
        deleteObject(object.id, token);
        return;
    }
    checkCancellation(token);
    const QList<MTPObject> named =
        upload::objectsNamed(list(object.storageID, listableParent(object.parentID), token), object.name);
    if (named.size() > 1)
        throw MTPProtocolError::unsupported(
            localizedFormat(
                "The destination contains more than one item named “%1”. The existing item was not deleted.")
                .arg(object.name));
    const std::optional<MTPObject> current = named.isEmpty() ? std::nullopt : std::optional(named.first());
    // A snapshot with one entry lets the upload's comparison serve here too; its key just has to
    // equal the path passed along with it.
    UploadReplacementSnapshot single;
    single.entries.insert(QString(), *expected);
    if (!upload::replacementMatches(single, QString(), current))
        throw MTPProtocolError::unsupported(localized("The destination changed while the operation was in "
                                                      "progress. The existing item was not deleted."));
    checkCancellation(token);
    // Nothing was expected and nothing is there: nothing to delete.
    if (!current)
        return;
    // Deletes the object found under the name just now: the ID comes from the new listing and not
    // from the caller.
    deleteObject(current->id, token);
}

void MTPDeviceSession::rename(quint32 objectID, const QString& newName, std::stop_token token) {
    if (!upload::supportsOperation(deviceInfo(), MTPOperation::setObjectPropValue))
        throw MTPProtocolError::unsupported(
            localized("This device does not report support for renaming over MTP."));
    const QString name = validatedName(newName);
    QByteArray payload;
    appendPTPString(payload, name);
    {
        // The block ends the transaction before the indexes are cleared.
        TransactionGuard guard(*this, token);
        requestDataOutUnlocked(MTPOperation::setObjectPropValue,
                               {objectID, MTPObjectPropertyCode::objectFileName}, payload);
    }
    clearSearchIndexes();
}

// Several conditions must hold before the delete: a metadata file, a known storage on which
// cleanup is allowed, and support for the operation. The folder is listed after those, so that a
// refusal on them costs no listing.
void MTPDeviceSession::deleteMacMetadata(const MTPObject& object, std::stop_token token) {
    if (!MacMetadataCleanup::isMetadataFile(object))
        refuseMetadataCleanup();
    const QList<MTPStorage> known = storages();
    const auto storage = std::find_if(known.cbegin(), known.cend(), [&](const MTPStorage& candidate) {
        return candidate.id == object.storageID;
    });
    if (storage == known.cend() || !MacMetadataCleanup::allowsCleanup(*storage, profile()))
        refuseMetadataCleanup();
    if (!upload::supportsOperation(deviceInfo(), MTPOperation::deleteObject))
        refuseMetadataCleanup();
    checkCancellation(token);
    const QList<MTPObject> listing = list(object.storageID, listableParent(object.parentID), token);
    if (!MacMetadataCleanup::approvedFileIsUnchanged(object, listing))
        throw MTPProtocolError::unsupported(localized("The destination changed while the operation was in "
                                                      "progress. The existing item was not deleted."));
    checkCancellation(token);
    deleteObject(object.id, token);
}

} // namespace kestrune
