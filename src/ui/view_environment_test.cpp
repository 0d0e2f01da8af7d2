#include "base/settings_store.h"
#include "ui/environment_content.h"
#include "ui/mtp_theme.h"
#include "ui/view_environment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

class FakePortal : public ColorSchemeSource {
public:
    std::optional<DesktopColorScheme> scheme;
    std::optional<DesktopColorScheme> current() const override { return scheme; }
    void announce(std::optional<DesktopColorScheme> value) {
        scheme = value;
        emit changed();
    }
};

QPalette paletteWithWindow(QColor window) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

class ViewEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = SettingsStore::inMemory();
        setInterfaceSettingsStore(store);
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
    void set(const SettingKey<QString>& key, const QString& value) { Setting<QString>(key).set(value); }

    std::shared_ptr<SettingsStore> store;
};

} // namespace

TEST(DesktopColorScheme, PortalNumbersAndTheDecision) {
    EXPECT_EQ(desktopColorSchemeFromPortal(0), DesktopColorScheme::noPreference);
    EXPECT_EQ(desktopColorSchemeFromPortal(1), DesktopColorScheme::preferDark);
    EXPECT_EQ(desktopColorSchemeFromPortal(2), DesktopColorScheme::preferLight);
    EXPECT_EQ(desktopColorSchemeFromPortal(7), DesktopColorScheme::noPreference);

    const QPalette darkPlatform = paletteWithWindow(QColor(30, 30, 30));
    const QPalette lightPlatform = paletteWithWindow(QColor(240, 240, 240));
    struct Case {
        AppAppearance appearance;
        std::optional<DesktopColorScheme> desktop;
        const QPalette& platform;
        bool dark;
    };
    const Case cases[] = {
        {AppAppearance::dark, DesktopColorScheme::preferLight, lightPlatform, true},
        {AppAppearance::light, DesktopColorScheme::preferDark, darkPlatform, false},
        {AppAppearance::system, DesktopColorScheme::preferDark, lightPlatform, true},
        {AppAppearance::system, DesktopColorScheme::preferLight, darkPlatform, false},
        // No preference stated, or no portal at all: the platform palette's lightness decides.
        {AppAppearance::system, DesktopColorScheme::noPreference, darkPlatform, true},
        {AppAppearance::system, std::nullopt, lightPlatform, false},
        {AppAppearance::system, std::nullopt, darkPlatform, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prefersDark(c.appearance, c.desktop, c.platform), c.dark)
            << c.appearance.rawValue().toStdString() << " " << int(c.desktop.value_or(DesktopColorScheme(9)));
}

TEST_F(ViewEnvironmentTest, FollowsThePortalUnlessTheUserChose) {
    auto portal = std::make_unique<FakePortal>();
    portal->scheme = DesktopColorScheme::preferLight;
    FakePortal* fake = portal.get();
    ViewEnvironment environment(std::move(portal));
    QWidget window;
    environment.attach(&window);
    EXPECT_FALSE(environment.isDark());
    EXPECT_EQ(MTPTheme::canvas().resolved(&window), QColor(245, 246, 242));

    int recoloured = 0;
    int rebuilds = 0;
    QObject::connect(&environment, &ViewEnvironment::appearanceChanged, [&recoloured] { ++recoloured; });
    QObject::connect(&environment, &ViewEnvironment::contentRebuildNeeded, [&rebuilds] { ++rebuilds; });
    fake->announce(DesktopColorScheme::preferDark);
    EXPECT_TRUE(environment.isDark());
    EXPECT_EQ(recoloured, 1);
    EXPECT_EQ(MTPTheme::canvas().resolved(&window), QColor(16, 19, 24));
    EXPECT_EQ(MTPTheme::primaryText().resolved(&window), QColor(245, 246, 242));

    // A chosen appearance holds against the desktop, in both directions.
    set(SettingKeys::appearance, QStringLiteral("light"));
    EXPECT_FALSE(environment.isDark());
    fake->announce(DesktopColorScheme::preferDark);
    EXPECT_FALSE(environment.isDark());
    set(SettingKeys::appearance, QStringLiteral("system"));
    EXPECT_TRUE(environment.isDark());
    // Recolouring never rebuilds content.
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(ViewEnvironmentTest, TextSizeAndLanguageRebuildTheContent) {
    ViewEnvironment environment;
    QWidget window;
    environment.attach(&window);
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), 12);

    int built = 0;
    EnvironmentContent content(&environment, [&built] {
        ++built;
        return new QLabel(QStringLiteral("content"));
    });
    QPointer<QWidget> first = content.content();
    ASSERT_TRUE(first);

    set(SettingKeys::textSize, QStringLiteral("large"));
    EXPECT_EQ(built, 2);
    EXPECT_NE(content.content(), first.data());
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), 15.6);

    set(SettingKeys::language, QStringLiteral("es"));
    EXPECT_EQ(built, 3);
    EXPECT_EQ(window.locale().name(), QStringLiteral("es_ES"));

    // Same values again, an unknown text size that reads as the current default, or an
    // appearance change: nothing is rebuilt.
    set(SettingKeys::textSize, QStringLiteral("large"));
    set(SettingKeys::appearance, QStringLiteral("dark"));
    EXPECT_EQ(built, 3);
    set(SettingKeys::textSize, QStringLiteral("huge"));
    EXPECT_EQ(built, 4);
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), 12);
    // The old content goes once control returns to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
}

// Dialogs, menus and alerts are windows of their own: a forced appearance reaches them through the
// application's palette and font, which follow every later change too.
TEST_F(ViewEnvironmentTest, TheApplicationCarriesTheAppearanceToEveryWindow) {
    const QPalette originalPalette = QApplication::palette();
    const QFont originalFont = QApplication::font();
    set(SettingKeys::appearance, QStringLiteral("dark"));
    {
        ViewEnvironment environment;
        environment.applyToApplication();
        QDialog dialog;
        QMenu menu;
        QMessageBox alert;
        for (QWidget* window :
             {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&menu), static_cast<QWidget*>(&alert)}) {
            SCOPED_TRACE(window->metaObject()->className());
            EXPECT_EQ(MTPTheme::canvas().resolved(window), QColor(16, 19, 24));
            EXPECT_EQ(window->font().family(), environment.defaultFont().family());
            EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 12);
        }

        // Widgets that exist hear of a change from the running event loop; the application's
        // values are what they, and every window made later, take.
        set(SettingKeys::appearance, QStringLiteral("light"));
        set(SettingKeys::textSize, QStringLiteral("large"));
        QDialog later;
        EXPECT_EQ(MTPTheme::canvas().resolved(&later), QColor(245, 246, 242));
        EXPECT_DOUBLE_EQ(later.font().pointSizeF(), 15.6);
    }
    QApplication::setPalette(originalPalette);
    QApplication::setFont(originalFont);
}

// Qt's own texts (a file chooser's labels, an alert's standard buttons) are in the interface
// language once the environment is the application's, and follow a change of language.
TEST_F(ViewEnvironmentTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    set(SettingKeys::language, QStringLiteral("ru"));
    const QLocale former;
    {
        ViewEnvironment environment;
        EXPECT_EQ(cancel(), QStringLiteral("Cancel")) << "tests leave the application alone";
        environment.applyToApplication();
        EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
        EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
        // Qt's own views write with the default locale: the kinds of files in a file chooser.
        EXPECT_EQ(QLocale().language(), QLocale::Russian);
        set(SettingKeys::language, QStringLiteral("es"));
        EXPECT_EQ(cancel(), QStringLiteral("Cancelar"));
        EXPECT_EQ(QLocale().language(), QLocale::Spanish);
        set(SettingKeys::language, QStringLiteral("en"));
        EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
        EXPECT_EQ(QLocale(), AppLanguage(AppLanguage::english).locale());
    }
    EXPECT_EQ(QLocale(), former) << "given back with the environment";
}
