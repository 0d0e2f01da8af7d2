#pragma once

#include <QString>
#include <QStringList>

namespace kestrune::KestruneFonts {

// Font files in the order they are registered.
const QStringList& fontNames();

// Registers the Victor Mono files for this process. A file that is missing is skipped and a
// registration that fails is ignored: the default font then serves.
void registerFonts();

// Where the files are looked up: "fonts/" in the resource folder, then the resource folder itself.
QStringList fontCandidates(const QString& resourceFolder, const QString& name);

} // namespace kestrune::KestruneFonts
