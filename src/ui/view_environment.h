#pragma once

#include "base/app_appearance.h"
#include "base/app_text_size.h"
#include "base/localization.h"
#include "ui/color_scheme.h"

#include <QFont>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <memory>
#include <optional>

class QTranslator;
class QWidget;

namespace kestrune {

// What every window's content reads: appearance (dark or light), text size, language and its
// locale, the tint. Follows the three interface settings and the desktop's colour scheme, and
// re-applies itself to the windows attached to it when any of them changes. Main thread only.
class ViewEnvironment : public QObject {
    Q_OBJECT
public:
    // The source answers the desktop's preference; without one, the platform palette decides.
    explicit ViewEnvironment(std::unique_ptr<ColorSchemeSource> colorScheme = nullptr,
                             QObject* parent = nullptr);
    ~ViewEnvironment() override;

    AppAppearance appearance() const { return appearance_; }
    AppTextSize textSize() const { return textSize_; }
    AppLanguage language() const { return language_; }
    bool isDark() const { return dark_; }
    QLocale locale() const { return language_.locale(); }
    QPalette palette() const;
    // "Victor Mono" regular at design size 12, scaled by the text size.
    QFont defaultFont() const;
    // Qt has no reduce-motion setting: off unless the desktop (or a test) says so.
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

    // Applies palette, font and locale now and after every change, while the window lives.
    void attach(QWidget* window);
    // Makes palette and font the application's too, now and after every change: dialogs, menus,
    // popups and alerts are windows of their own and take nothing from the window they belong
    // to. Qt's own texts (the file dialogs, a text field's menu) follow the interface language
    // as well, where the system has Qt's translations. The process's environment does this once;
    // tests leave the application alone.
    void applyToApplication();

    // Reads the settings again; changes are otherwise picked up from the settings store's signal.
    void reload();

    // The environment the windows of this process use, when one was made; views built without a
    // window (tests, renders) read the settings directly.
    static ViewEnvironment* shared();
    // The shared environment's reduce-motion setting; false when the process has none (tests,
    // renders).
    static bool motionReduced();

signals:
    // Dark or light changed: repaint, nothing is rebuilt.
    void appearanceChanged(bool dark);
    // Text size or language changed: content built with the old values is built again.
    void contentRebuildNeeded();
    void reduceMotionChanged(bool reduce);

private:
    void applyTo(QWidget* window) const;
    void applyToAll() const;
    // Qt's own texts and the locale Qt's own views write with, in the interface language.
    void applyQtTexts();

    std::unique_ptr<ColorSchemeSource> colorScheme_;
    QPalette platformPalette_;
    AppAppearance appearance_;
    AppTextSize textSize_;
    AppLanguage language_;
    bool dark_ = false;
    bool reduceMotion_ = false;
    bool appliesToApplication_ = false;
    QList<QPointer<QWidget>> windows_;
    std::unique_ptr<QTranslator> qtTexts_;
    // The application's default locale before this environment set its own; given back when it goes.
    std::optional<QLocale> formerDefaultLocale_;
};

} // namespace kestrune
