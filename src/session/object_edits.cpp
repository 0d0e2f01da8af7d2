/*
 * Deletes and renames single objects on an MTP device, refusing with MTPProtocolError when a
 * precondition does not hold. The guarded operations list the object's folder first and compare it
 * with what the caller expects, and only then send the changing request. Deletes all end in the
 * short deleteObject overload and renames in renameWithin; both mark the channel's contents as
 * changed once the request has returned.
 */
#include "session/object_edits.h"

#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mac_metadata_rules.h"
#include "session/name_rules.h"
#include "session/object_listing.h"

namespace kestrune::edits {

namespace {

[[noreturn]] void refuseMetadataCleanup() {
    throw MTPProtocolError::unsupported(
        QT_TRID_NOOP("macOS metadata cleanup is not available for this item."));
}

} // namespace

// Trimming comes first, so " .. " is refused like "..", while " a.txt " passes and comes back as
// "a.txt". Callers must send the returned string, because the checks apply to the trimmed form and
// not to the argument.
QString validatedName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.contains(QLatin1Char('/')) || trimmed.contains(QChar(u'\0')))
        throw MTPProtocolError::refusedName(QT_TRID_NOOP("Enter a valid name without the “/” character."));
    // A name the console's card would refuse is refused here, before anything reaches the device:
    // otherwise a file is sent whole and only its final rename fails.
    if (const std::optional<LocalizedText> refusal = consoleNameRefusalText(trimmed))
        throw MTPProtocolError::refusedName(*refusal);
    return trimmed;
}

// Deletes by ID with no look at the folder. The bookkeeping follows the request, so if the request
// throws, the object is neither noted as deleted nor the contents marked as changed.
void deleteObject(MTPTransactionChannel& channel, quint32 objectID, const std::stop_token& token) {
    channel.request(MTPOperation::deleteObject, {objectID, 0}, token);
    channel.uploadTemporaries().noteDeleted(objectID);
    channel.markContentsChanged();
}

// With an expectation, the delete goes ahead only if the folder's present item of that name still
// matches it. Without one, the object's ID is deleted unconditionally.
void deleteObject(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                  const std::optional<UploadReplacementSnapshot::Expected>& expected,
                  const std::stop_token& token) {
    if (!expected) {
        deleteObject(channel, object.id, token);
        return;
    }
    checkCancellation(token);
    const QList<MTPObject> named =
        objectsNamed(listing::listFolder(channel, facts, object.storageID,
                                         listing::listableParent(object.parentID), token),
                     object.name);
    // Two items sharing the name leave no way to tell which one the expectation describes, so
    // nothing is deleted.
    if (named.size() > 1)
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP(
                "The destination contains more than one item named “%1”. The existing item was not deleted."),
            {object.name});
    // An absent item becomes nullopt and still goes through the comparison, so a file that was
    // expected but has vanished is reported as a change.
    const std::optional<MTPObject> current = named.isEmpty() ? std::nullopt : std::optional(named.first());
    UploadReplacementSnapshot single;
    single.entries.insert(QString(), *expected);
    if (!single.matches(QString(), current))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("The destination changed while the operation was in "
                                                         "progress. The existing item was not deleted."));
    checkCancellation(token);
    // Nothing was expected and nothing is there: nothing to delete.
    if (!current)
        return;
    // Uses the ID from the fresh listing, the item that was just compared, rather than the one in
    // the caller's object.
    deleteObject(channel, current->id, token);
}

void rename(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 objectID,
            const QString& newName, const std::stop_token& token) {
    if (!facts.supports(MTPOperation::setObjectPropValue))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("This device does not report support for renaming over MTP."));
    // The result is dropped on purpose: this call only rejects a bad name before the device is
    // queried. renameWithin validates again and uses the trimmed name.
    validatedName(newName);
    const MTPObject object = listing::objectInfo(channel, objectID, token);
    const QList<MTPObject> siblings = listing::listFolder(channel, facts, object.storageID,
                                                          listing::listableParent(object.parentID), token);
    renameWithin(channel, facts, objectID, newName, siblings, token);
}

// The caller supplies the siblings, so the conflict check is only as current as that list.
void renameWithin(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 objectID,
                  const QString& newName, const QList<MTPObject>& siblings, const std::stop_token& token) {
    if (!facts.supports(MTPOperation::setObjectPropValue))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("This device does not report support for renaming over MTP."));
    const QString name = validatedName(newName);
    for (const MTPObject& sibling : objectsNamed(siblings, name)) {
        // The object's own entry is no conflict. Renaming object 7 passes if the only match is 7,
        // but a match with ID 9 stops it before anything is sent.
        if (sibling.id != objectID)
            throw MTPProtocolError::unsupported(
                QT_TRID_NOOP("The folder already contains an item named “%1”. Nothing was renamed."), {name});
    }
    QByteArray payload;
    appendPTPString(payload, name);
    channel.begin(token).requestDataOut(MTPOperation::setObjectPropValue,
                                        {objectID, MTPObjectPropertyCode::objectFileName}, payload);
    channel.markContentsChanged();
}

void deleteMacMetadata(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                       const std::stop_token& token) {
    // The folder is passed as a callback so that it is listed only after the local checks pass.
    // Capturing by reference is fine because the callback runs before this call returns.
    deleteMacMetadata(
        channel, facts, object,
        [&] {
            return listing::listFolder(channel, facts, object.storageID,
                                       listing::listableParent(object.parentID), token);
        },
        token);
}

void deleteMacMetadata(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                       const std::function<QList<MTPObject>()>& currentFolder, const std::stop_token& token) {
    if (!MacMetadataCleanup::isMetadataFile(object))
        refuseMetadataCleanup();
    const MTPStorage* storage = facts.storage(object.storageID);
    // The null test must stay first, since allowsCleanup dereferences the storage.
    if (!storage || !MacMetadataCleanup::allowsCleanup(*storage, facts.profile))
        refuseMetadataCleanup();
    if (!facts.supports(MTPOperation::deleteObject))
        refuseMetadataCleanup();
    checkCancellation(token);
    const QList<MTPObject> folder = currentFolder();
    if (!MacMetadataCleanup::approvedFileIsUnchanged(object, folder))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("The destination changed while the operation was in "
                                                         "progress. The existing item was not deleted."));
    // Checked again because a stop may have been requested during the listing; this is the last
    // point before the delete is sent.
    checkCancellation(token);
    deleteObject(channel, object.id, token);
}

} // namespace kestrune::edits
