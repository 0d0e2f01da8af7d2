#pragma once

#include "mtp/mtp_object.h"
#include "session/device_facts.h"
#include "session/mtp_transaction_channel.h"
#include "session/upload_types.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

// Deleting and renaming single device objects, and the one rule for names given to them.
namespace kestrune::edits {

// Returns the trimmed name; refuses (MTPProtocolError::refusedName) an empty name, "." and "..",
// "/", NUL, and names the console's file system refuses (consoleNameRefusal in name_rules.h).
QString validatedName(const QString& name);

void deleteObject(MTPTransactionChannel& channel, quint32 objectID, const std::stop_token& token);
// Without an expectation: deletes at once. With one: only what still matches it.
void deleteObject(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                  const std::optional<UploadReplacementSnapshot::Expected>& expected,
                  const std::stop_token& token);
// Renames after checking the object's folder for another item of the new name (ignoring case, in
// NFC): a device may rename over an existing file.
void rename(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 objectID,
            const QString& newName, const std::stop_token& token);
// The same against a current listing of the object's folder the caller already holds.
void renameWithin(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 objectID,
                  const QString& newName, const QList<MTPObject>& siblings, const std::stop_token& token);
void deleteMacMetadata(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                       const std::stop_token& token);
// The same, re-checking against what `currentFolder` gives: the object's folder as the device has
// it now, or at least every object of it that shares the object's name ignoring case. A caller
// that deletes many files from one folder reads only what it has not seen or must judge.
void deleteMacMetadata(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const MTPObject& object,
                       const std::function<QList<MTPObject>()>& currentFolder, const std::stop_token& token);

} // namespace kestrune::edits
