#pragma once

#include "base/localized_text.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How the session compares, orders and makes device names.
namespace kestrune {

// Listings in the file manager's order (base/name_collation.h): folders (format 0x3001) first,
// then by name; equal names keep their order.
void sortInFileManagerOrder(QList<MTPObject>& objects);
// Names alone in that order, equal names keeping their order.
void sortInFileManagerOrder(QStringList& names);

// Device names compare in NFC and ignoring case, without a locale: a device may treat names that
// differ only so as one.
bool namesEqualIgnoringCase(const QString& a, const QString& b);
// A key that two names share exactly when namesEqualIgnoringCase holds for them.
QString nameKeyIgnoringCase(const QString& name);
// The key of a relative path of translation packages, device listings and the registry of owned
// files: NFC, then full lower case. Unlike nameKeyIgnoringCase it lower-cases rather than
// case-folds, so "ß" and "ss" stay apart and stored keys keep their meaning.
QString pathKeyIgnoringCase(const QString& path);
// The listed objects whose name equals `name` ignoring case.
QList<MTPObject> objectsNamed(const QList<MTPObject>& listing, const QString& name);

// Why the console's file system refuses an item of this name (already trimmed), as a sentence that
// says what to do, or nothing when the name is accepted there. The console's card takes at most 255
// bytes of UTF-8 in a name (and MTP at most 254 UTF-16 units) and none of the characters \ : * ? " < > | or a
// control character.
std::optional<QString> consoleNameRefusal(const QString& name);
// The same kept as how it is written, for an error that may be shown in another language later.
std::optional<LocalizedText> consoleNameRefusalText(const QString& name);
// The characters the console refuses in a name, as a list to show ("\ : * ? \" < > |").
QString consoleForbiddenCharacters();

// ".kestrune-" + a fresh lower-case UUID + ".uploading": the name a file has on the device until
// its commit.
QString temporaryUploadName();
// The key of a child in a replacement snapshot or source tree: names joined by "/", "" for the
// item itself.
QString childRelativePath(const QString& relativePath, const QString& name);

} // namespace kestrune
