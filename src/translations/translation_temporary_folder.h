#pragma once

#include <QString>

// The single-use folders of the translation engine: made fresh (0700, a new upper-case UUID after
// a prefix) directly in the private temporary root, holding only plain files, and removed after
// their one use without ever descending into anything.
namespace kestrune::TranslationTemporaryFolder {

// Throws FileSystemError when the folder cannot be made; never reuses an existing one.
QString make(const QString& root, const QString& prefix);
// Removes the plain files and links directly inside and then the folder itself; a folder inside
// is left and keeps the folder. Ignores every failure: clean-up never hides the real outcome.
void remove(const QString& folder);

} // namespace kestrune::TranslationTemporaryFolder
