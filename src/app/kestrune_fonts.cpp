#include "app/kestrune_fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>

namespace kestrune::KestruneFonts {

namespace {

// Installed builds keep their resources in share/kestrune; a build tree next to the sources.
QStringList resourceFolders() {
    const QString app = QCoreApplication::applicationDirPath();
    return {app + QStringLiteral("/../share/kestrune"), app + QStringLiteral("/resources"),
            QStringLiteral(KESTRUNE_SOURCE_RESOURCES)};
}

} // namespace

const QStringList& fontNames() {
    static const QStringList names{QStringLiteral("VictorMono-Regular"), QStringLiteral("VictorMono-Medium"),
                                   QStringLiteral("VictorMono-SemiBold"), QStringLiteral("VictorMono-Bold")};
    return names;
}

QStringList fontCandidates(const QString& resourceFolder, const QString& name) {
    return {resourceFolder + QStringLiteral("/fonts/") + name + QStringLiteral(".ttf"),
            resourceFolder + QLatin1Char('/') + name + QStringLiteral(".ttf")};
}

void registerFonts() {
    for (const QString& name : fontNames()) {
        for (const QString& folder : resourceFolders()) {
            bool found = false;
            for (const QString& candidate : fontCandidates(folder, name)) {
                if (QFile::exists(candidate)) {
                    QFontDatabase::addApplicationFont(candidate);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
}

} // namespace kestrune::KestruneFonts
