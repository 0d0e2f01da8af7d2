#pragma once

#include "base/json_coding.h"
#include "translations/core/managed_translation_registry.h"

#include <QByteArray>
#include <QList>

// The registry file's coding, beyond the records' own toJson and fromJson: the parts the store and
// its encoder share. Internal to the store.
namespace kestrune {

namespace ManagedTranslationRegistryFormat {

// Every key of a record but "completedPaths", "files" and "pendingPreviousFiles", the lists that
// grow with the package.
Json fieldsWithoutLists(const ManagedTranslationRecord& record);
// The records of a file's bytes: a bare array, all or nothing (JSONDecodingError).
QList<ManagedTranslationRecord> decode(const QByteArray& bytes);

} // namespace ManagedTranslationRegistryFormat

} // namespace kestrune
