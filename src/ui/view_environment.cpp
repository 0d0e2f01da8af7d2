#include "ui/view_environment.h"

#include "base/settings_store.h"
#include "ui/theme_palette.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

namespace kestrune {

namespace {

ViewEnvironment* sharedEnvironment = nullptr;

} // namespace

ViewEnvironment::ViewEnvironment(std::unique_ptr<ColorSchemeSource> colorScheme, QObject* parent)
    : QObject(parent)
    , colorScheme_(std::move(colorScheme))
    , platformPalette_(QGuiApplication::palette()) {
    if (!sharedEnvironment)
        sharedEnvironment = this;
    if (colorScheme_)
        connect(colorScheme_.get(), &ColorSchemeSource::changed, this, &ViewEnvironment::reload);
    connect(interfaceSettingsStore().get(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(SettingKeys::appearance.name) ||
            key == QLatin1String(SettingKeys::language.name) ||
            key == QLatin1String(SettingKeys::textSize.name))
            reload();
    });
    appearance_ = AppAppearance::current();
    textSize_ = AppTextSize::current();
    language_ = AppLanguage::current();
    dark_ = prefersDark(appearance_, colorScheme_ ? colorScheme_->current() : std::nullopt, platformPalette_);
}

ViewEnvironment::~ViewEnvironment() {
    if (sharedEnvironment == this)
        sharedEnvironment = nullptr;
    if (qtTexts_)
        QCoreApplication::removeTranslator(qtTexts_.get());
    if (formerDefaultLocale_)
        QLocale::setDefault(*formerDefaultLocale_);
}

ViewEnvironment* ViewEnvironment::shared() {
    return sharedEnvironment;
}

bool ViewEnvironment::motionReduced() {
    return sharedEnvironment && sharedEnvironment->reduceMotion();
}

QPalette ViewEnvironment::palette() const {
    return MTPTheme::palette(dark_);
}

QFont ViewEnvironment::defaultFont() const {
    return interfaceFont(12, QFont::Normal, textSize_);
}

void ViewEnvironment::setReduceMotion(bool reduce) {
    if (reduceMotion_ == reduce)
        return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged(reduce);
}

void ViewEnvironment::attach(QWidget* window) {
    if (!window)
        return;
    windows_.removeAll(nullptr);
    if (!windows_.contains(window))
        windows_.append(window);
    applyTo(window);
}

void ViewEnvironment::applyToApplication() {
    appliesToApplication_ = true;
    QApplication::setPalette(palette());
    QApplication::setFont(defaultFont());
    applyQtTexts();
}

void ViewEnvironment::applyQtTexts() {
    if (qtTexts_) {
        QCoreApplication::removeTranslator(qtTexts_.get());
        qtTexts_.reset();
    }
    // Qt's file dialog names the kinds of files by the default locale.
    if (!formerDefaultLocale_)
        formerDefaultLocale_ = QLocale();
    QLocale::setDefault(language_.locale());
    const AppLanguage shown = language_.resolved();
    if (shown == AppLanguage::english)
        return;
    // Our own texts never go through Qt's lookup, so this table translates only Qt's.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(shown.locale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    qtTexts_ = std::move(translator);
}

void ViewEnvironment::reload() {
    const AppAppearance appearance = AppAppearance::current();
    const AppTextSize textSize = AppTextSize::current();
    const AppLanguage language = AppLanguage::current();
    const bool dark =
        prefersDark(appearance, colorScheme_ ? colorScheme_->current() : std::nullopt, platformPalette_);
    const bool rebuild = textSize != textSize_ || language != language_;
    const bool recolour = dark != dark_;
    appearance_ = appearance;
    textSize_ = textSize;
    language_ = language;
    dark_ = dark;
    if (!rebuild && !recolour)
        return;
    if (rebuild && appliesToApplication_)
        applyQtTexts();
    applyToAll();
    if (recolour)
        emit appearanceChanged(dark_);
    if (rebuild)
        emit contentRebuildNeeded();
}

void ViewEnvironment::applyTo(QWidget* window) const {
    window->setPalette(palette());
    window->setFont(defaultFont());
    window->setLocale(locale());
}

void ViewEnvironment::applyToAll() const {
    if (appliesToApplication_) {
        QApplication::setPalette(palette());
        QApplication::setFont(defaultFont());
    }
    for (const QPointer<QWidget>& window : windows_) {
        if (window)
            applyTo(window);
    }
}

} // namespace kestrune
