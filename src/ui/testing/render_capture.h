#pragma once

#include "base/settings_store.h"
#include "ui/theme_palette.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QLayout>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>

namespace kestrune::render {

// The interface face from the source tree (scripts/setup fetches it), so that renders and
// measurements are those of the application.
inline void registerInterfaceFonts() {
    static const bool registered = [] {
        const QDir fonts(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                         QStringLiteral("/../../../resources/fonts"));
        for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
        return true;
    }();
    (void)registered;
}

// Draws a widget offscreen in one appearance. With KESTRUNE_RENDER_DIR set the image is also
// written there as <name>-light.png or <name>-dark.png, for a person to look at.
inline QImage renderInAppearance(QWidget& widget, const QString& name, bool dark) {
    widget.setPalette(MTPTheme::palette(dark));
    widget.setAutoFillBackground(true);
    widget.ensurePolished();
    if (widget.layout())
        widget.layout()->activate();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized))
        widget.resize(widget.sizeHint().expandedTo(widget.minimumSize()));
    const QImage image = widget.grab().toImage();
    const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(
            name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    return image;
}

// Runs `body` in each language and text size a view must fit (English and Russian, at the default
// and the large text size), each set in a fresh in-memory interface settings store. `body` gets
// them as "<language>-<size>", for its trace and its image names.
inline void forLanguagesAndTextSizes(std::initializer_list<const char*> languages,
                                     const std::function<void(const QString& variant)>& body) {
    for (const char* language : languages) {
        for (const char* size : {"default", "large"}) {
            auto settings = SettingsStore::inMemory();
            settings->setValue(QStringLiteral("language"), QString::fromLatin1(language));
            settings->setValue(QStringLiteral("textSize"), QString::fromLatin1(size));
            setInterfaceSettingsStore(settings);
            body(QStringLiteral("%1-%2").arg(QLatin1String(language), QLatin1String(size)));
        }
    }
}

inline void forEachLanguageAndTextSize(const std::function<void(const QString& variant)>& body) {
    forLanguagesAndTextSizes({"en", "ru"}, body);
}

// The same in every interface language: English, Russian, Spanish and Brazilian Portuguese.
inline void forEveryLanguageAndTextSize(const std::function<void(const QString& variant)>& body) {
    forLanguagesAndTextSizes({"en", "ru", "es", "pt-BR"}, body);
}

} // namespace kestrune::render
