/*
 * Runs the settings window and its General and Appearance pages against in-memory or
 * temporary-file stores, checking both directions: what a stored text makes the window show, and
 * what a click or a pick writes back. The fixture installs one store as the interface's and hands
 * a second to the General page, so a key written to the wrong one is noticed. Tests that show a
 * window lay it out by draining the event queue by hand before they measure positions or render.
 * Others build a page alone and read its widgets directly. The rendering tests save or inspect
 * pictures in light and dark.
 */
#include "base/settings_store.h"
#include "connection/device_connectors.h"
#include "settings/settings_appearance_page.h"
#include "settings/settings_content_transition.h"
#include "settings/settings_general_page.h"
#include "settings/settings_kit.h"
#include "settings/settings_toggle_group.h"
#include "settings/settings_view.h"
#include "settings/testing/settings_page_render.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"
#include "ui/glyph_coverage.h"
#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// GoogleTest builds a new fixture for each test, so stores, counter and notices start fresh and
// nothing stored by one test reaches the next.
class SettingsViewTest : public ::testing::Test {
protected:
    // The store must be installed before a view or page is built, since they read the interface's
    // settings through it rather than receiving it as an argument.
    void SetUp() override { setInterfaceSettingsStore(store); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    // Builds the factories for a view. They capture this fixture, so a view made from them must
    // not outlive it, and they read launchStore when a page is built: a test that assigns another
    // store affects pages built afterwards. The agentAccess and about factories stay empty, which
    // lets a test open a page that has no content.
    SettingsPages pages() {
        SettingsPages result;
        result.general = [this] {
            return new SettingsGeneralPage(
                {launchStore, [this] { ++clears; },
                 [this](const QString& notice, NoticeKind) { notices.append(notice); }});
        };
        result.appearance = [] { return new SettingsAppearancePage; };
        // A bare named widget stands for the page; the tests need only its object name to
        // recognise it.
        result.feedback = [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("feedbackPage"));
            return page;
        };
        result.feedbackAction = [] { return new QPushButton(QStringLiteral("Prepare Email")); };
        return result;
    }

    // Returns the first checked page action of the toolbar, or null when none is checked. The
    // isCheckable() test passes over toolbar entries that are not choices.
    QAction* checkedDestination(SettingsView& view) const {
        for (QAction* action : view.toolbar()->actions())
            if (action->isCheckable() && action->isChecked())
                return action;
        return nullptr;
    }

    // The interface's store, holding the destination, language, theme and text size.
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    // The store given to the General page for the automatic connection, kept apart from the
    // interface's store.
    std::shared_ptr<SettingsStore> launchStore = SettingsStore::inMemory();
    // Counts the calls of the callback that clears the search index.
    int clears = 0;
    QStringList notices;
};

// A text must match a destination's raw value exactly, capitals included: "appearance" opens
// Appearance, while "Appearance" is as unknown as "advanced" and opens General.
TEST_F(SettingsViewTest, StoredDestinationChoosesThePageAndAnUnknownOneShowsGeneral) {
    struct Row {
        // No value means that the key is absent, which differs from a stored text that names no
        // page.
        std::optional<QString> stored;
        const char* page;
        const char* title;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "settingsGeneralPage", "General"},
        {QStringLiteral("appearance"), "settingsAppearancePage", "Appearance"},
        {QStringLiteral("feedback"), "feedbackPage", "Feedback"},
        {QStringLiteral("advanced"), "settingsGeneralPage", "General"},
        {QStringLiteral("Appearance"), "settingsGeneralPage", "General"},
    };
    // A new view is built for each row after the store is set, so the row tests the choice made at
    // construction and not a change followed later.
    for (const Row& row : rows) {
        if (row.stored)
            store->setValue(QStringLiteral("settingsDestination"), *row.stored);
        else
            store->remove(QStringLiteral("settingsDestination"));
        SettingsView view(pages());
        view.resize(680, 500);
        view.show();
        const QString name = row.stored.value_or(QStringLiteral("(none)"));
        ASSERT_TRUE(view.page()) << name.toStdString();
        EXPECT_EQ(view.page()->objectName(), QLatin1String(row.page)) << name.toStdString();
        EXPECT_EQ(view.windowTitle(), QLatin1String(row.title)) << name.toStdString();
        // The toolbar's mark must agree with the page really shown. For "advanced" that is the
        // General button, although the stored text says otherwise.
        QAction* checked = checkedDestination(view);
        ASSERT_TRUE(checked) << name.toStdString();
        EXPECT_EQ(checked->text(), QLatin1String(row.title)) << name.toStdString();
        // Showing a page writes nothing: the text stays until the user picks a page.
        EXPECT_EQ(store->value(QStringLiteral("settingsDestination")).toString(),
                  row.stored.value_or(QString()));
    }
}

// Starts from an unknown text so that the first stored value seen afterwards can only come from
// the toolbar.
TEST_F(SettingsViewTest, ToolbarStoresThePageAndTheActionBarBelongsToFeedbackAlone) {
    store->setValue(QStringLiteral("settingsDestination"), QStringLiteral("advanced"));
    SettingsView view(pages());
    view.resize(680, 500);
    view.show();
    EXPECT_EQ(view.pageIdentity(), QStringLiteral("general-system"));
    EXPECT_EQ(view.actionBar(), nullptr);

    // Triggering the action does what a click on its button does. The checks that follow run
    // without an event loop turn, so the store, the page and the action bar must all have changed
    // by the time trigger() returns.
    view.toolbar()->findChild<QAction*>(QStringLiteral("feedbackDestination"))->trigger();
    EXPECT_EQ(store->value(QStringLiteral("settingsDestination")).toString(), QStringLiteral("feedback"));
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("feedbackPage"));
    ASSERT_TRUE(view.actionBar());
    EXPECT_TRUE(view.actionBar()->findChild<QPushButton*>());
    // The bar stays below the scrolling page.
    QCoreApplication::processEvents();
    // QRect::bottom() is y + height - 1, so a bar placed directly under the area starts one pixel
    // past it and passes.
    EXPECT_GE(view.actionBar()->y(), view.scrollArea()->geometry().bottom());

    // Leaving Feedback must take the bar away at once, again before any events are handled.
    view.toolbar()->findChild<QAction*>(QStringLiteral("agentAccessDestination"))->trigger();
    EXPECT_EQ(view.actionBar(), nullptr);
    // No page arrived for it yet: an empty one.
    ASSERT_TRUE(view.page());
    EXPECT_EQ(view.pageIdentity(), QStringLiteral("agentAccess-system"));
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Agent Access"));
}

TEST_F(SettingsViewTest, ChangeOfPageMovesThePagesOrOnlyFadesThemUnderReducedMotion) {
    for (const bool reduce : {false, true}) {
        // Declared before the view, so it is destroyed after it and the motion setting holds for
        // the view's whole life.
        ViewEnvironment environment;
        environment.setReduceMotion(reduce);
        store->setValue(QStringLiteral("settingsDestination"), QStringLiteral("general"));
        SettingsView view(pages());
        view.resize(680, 500);
        view.show();
        // Lets the first page settle on screen, so that the change below starts from a page
        // already laid out.
        QCoreApplication::processEvents();
        view.showDestination(SettingsDestination::appearance);
        // Read straight after the change, with no events handled in between, so the effect still
        // has the state in which the new page enters: the one insertion() gives for this motion
        // setting.
        auto* effect = qobject_cast<SettingsContentEffect*>(view.page()->graphicsEffect());
        ASSERT_TRUE(effect) << reduce;
        EXPECT_EQ(effect->state(), SettingsContentTransition::insertion(reduce)) << reduce;
        // The old page's picture leaves over the scrolling area while the new one comes in.
        EXPECT_TRUE(
            view.scrollArea()->viewport()->findChild<QWidget*>(QStringLiteral("settingsLeavingPage")));
        // Once settled the page stands in place with nothing drawn over it.
        for (QVariantAnimation* animation :
             view.findChildren<QVariantAnimation*>(QLatin1String(SettingsContentTransition::animationName)))
            animation->setCurrentTime(animation->totalDuration());
        // Running the animations to their end stops them, but objects released with deleteLater()
        // go only when their deferred deletion is delivered. This call delivers it by hand;
        // otherwise the effect or the leaving picture could still be found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(view.page()->graphicsEffect(), nullptr) << reduce;
        EXPECT_FALSE(
            view.scrollArea()->viewport()->findChild<QWidget*>(QStringLiteral("settingsLeavingPage")));
    }
}

TEST_F(SettingsViewTest, ChangingTheLanguageReplacesThePage) {
    SettingsView view(pages());
    view.resize(680, 500);
    view.show();
    // A QPointer becomes null if the old page is deleted, so a new page that happens to get the
    // same address is not mistaken for the old one.
    const QPointer<QWidget> before = view.page();
    auto* general = qobject_cast<SettingsGeneralPage*>(view.page());
    ASSERT_TRUE(general);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by the
    // user, so the signal is emitted by hand. Row 3 is Spanish, hence "es" in the store.
    general->languagePicker()->setCurrentIndex(3);
    emit general->languagePicker()->activated(3);
    EXPECT_EQ(store->value(QStringLiteral("language")).toString(), QStringLiteral("es"));
    EXPECT_EQ(view.pageIdentity(), QStringLiteral("general-es"));
    EXPECT_NE(view.page(), before.data());
    EXPECT_TRUE(qobject_cast<SettingsGeneralPage*>(view.page()));
}

// The page built again in the new language has the keyboard on its picker, marked, when the
// picker had it; a keyboard elsewhere (on the toolbar) stays where it is.
TEST_F(SettingsViewTest, ChangingTheLanguageKeepsTheKeyboardWhereItWas) {
    SettingsView view(pages());
    view.resize(680, 500);
    view.show();
    auto* general = qobject_cast<SettingsGeneralPage*>(view.page());
    ASSERT_TRUE(general);
    // The tab reason matters: Qt then marks the window as used from the keyboard, which the check
    // of WA_KeyboardFocusChange relies on.
    general->languagePicker()->setFocus(Qt::TabFocusReason);
    // The view's own focusWidget() names the child that last took the focus even when the window
    // is not active, so the test does not depend on the desktop activating it.
    ASSERT_EQ(view.focusWidget(), general->languagePicker());
    general->languagePicker()->setCurrentIndex(3);
    emit general->languagePicker()->activated(3);
    auto* rebuilt = qobject_cast<SettingsGeneralPage*>(view.page());
    ASSERT_TRUE(rebuilt);
    ASSERT_NE(rebuilt, general);
    EXPECT_EQ(view.focusWidget(), rebuilt->languagePicker());
    EXPECT_TRUE(view.testAttribute(Qt::WA_KeyboardFocusChange));

    QWidget* appearance = view.toolbar()->findChild<QWidget*>(QStringLiteral("appearanceDestinationButton"));
    ASSERT_TRUE(appearance);
    appearance->setFocus(Qt::TabFocusReason);
    // Writes the setting without going through the picker. The page must still be replaced, since
    // the view follows the stored language, but the focus on the toolbar button must not be pulled
    // into the new page.
    Setting<QString>(SettingKeys::language).set(QStringLiteral("ru"));
    EXPECT_NE(view.page(), rebuilt);
    EXPECT_EQ(view.focusWidget(), appearance);
}

TEST_F(SettingsViewTest, GeneralPageWritesTheOneConnectionKeyAndClearsTheIndex) {
    SettingsGeneralPage page({launchStore, [this] { ++clears; },
                              [this](const QString& notice, NoticeKind kind) {
                                  notices.append(notice);
                                  // Nothing failed: the index is only a cache.
                                  EXPECT_EQ(kind, NoticeKind::information);
                              }});
    // Made once, before the clicks, and asked again after each of them: its answer must follow the
    // store at every call and not keep the value found at creation.
    const std::function<bool()> policy = connectAutomaticallyPolicy(launchStore);
    EXPECT_TRUE(page.connectionSwitch()->isChecked());
    // The switch starts on with nothing stored, so the first click stores false and the second
    // turns it on again.
    page.connectionSwitch()->click();
    // The key the connection policy reads, in the launch's store; the standard store is untouched.
    EXPECT_EQ(launchStore->value(QStringLiteral("connectAutomatically")), QVariant(false));
    EXPECT_FALSE(policy());
    EXPECT_FALSE(store->contains(QStringLiteral("connectAutomatically")));
    page.connectionSwitch()->click();
    EXPECT_TRUE(policy());

    auto* rebuild = page.findChild<QPushButton*>(QStringLiteral("rebuildSearchIndexButton"));
    ASSERT_TRUE(rebuild);
    rebuild->click();
    // A second click must clear and report again; the page may not swallow it as already done.
    rebuild->click();
    EXPECT_EQ(clears, 2);
    // QStringList(2, text) is a list of two equal entries, one for each click.
    EXPECT_EQ(notices,
              QStringList(2, QStringLiteral("The search index will be rebuilt during the next search.")));
}

TEST_F(SettingsViewTest, LanguagePickerShowsTheStoredLanguageWithItsFlag) {
    // A flag is a pair of regional indicator symbols, here R and U, which a font draws as one
    // picture if it has it.
    const QString russia = QString::fromUtf8("\U0001F1F7\U0001F1FA");
    // The callback answers whether a symbol can be drawn. Always saying yes gives the full list
    // without depending on the fonts of the machine.
    const QList<LanguageMenuItem> items = languageMenuItems([](const QString&) { return true; });
    ASSERT_EQ(items.size(), 5);
    // The system's language has the drawn globe, no characters.
    EXPECT_EQ(items[0].text, QStringLiteral("System Language"));
    EXPECT_TRUE(items[0].flag.isEmpty());
    EXPECT_EQ(items[1].flag, russia);
    EXPECT_EQ(items[1].text, QString::fromUtf8("Русский"));
    EXPECT_EQ(items[2].flag, QString::fromUtf8("\U0001F1EC\U0001F1E7"));
    EXPECT_EQ(items[4].flag, QString::fromUtf8("\U0001F1E7\U0001F1F7"));
    EXPECT_EQ(items[4].accessibleLabel, items[4].language.label());

    // A symbol the fonts cannot draw is left out, not shown as a box before the name.
    const QList<LanguageMenuItem> bare =
        languageMenuItems([&](const QString& symbol) { return symbol != russia; });
    ASSERT_EQ(bare.size(), 5);
    // Only the flag goes: the name stays as it was, and the other rows keep their flags.
    EXPECT_EQ(bare[1].text, QString::fromUtf8("Русский"));
    EXPECT_TRUE(bare[1].flag.isEmpty());
    EXPECT_EQ(bare[2].flag, items[2].flag);
    // With no symbol drawable, each row must still be usable by its name alone.
    for (const LanguageMenuItem& item : languageMenuItems([](const QString&) { return false; })) {
        EXPECT_EQ(item.text, item.language.label());
        EXPECT_EQ(item.accessibleLabel, item.language.label());
    }

    struct Row {
        std::optional<QString> stored;
        int index;
    };
    // The row without a stored language has to come first: nothing removes the key between rows,
    // so it relies on the store still being empty. "klingon" follows "pt-BR" and must bring the
    // picker back from row 4 to row 0.
    for (const Row& row :
         std::vector<Row>{{std::nullopt, 0}, {QStringLiteral("pt-BR"), 4}, {QStringLiteral("klingon"), 0}}) {
        if (row.stored)
            store->setValue(QStringLiteral("language"), *row.stored);
        // The callbacks can be left empty because nothing here clicks the button that would use
        // them.
        SettingsGeneralPage page({launchStore, {}, {}});
        EXPECT_EQ(page.languagePicker()->currentIndex(), row.index)
            << row.stored.value_or(QString()).toStdString();
        // The data of a row is the raw text that is stored for it, independent of the name shown.
        EXPECT_EQ(page.languagePicker()->itemData(4).toString(), QStringLiteral("pt-BR"));
    }
}

// With the fonts set-up installs, every flag of the list is drawn as a flag: no box, no pair of
// letters, and every name is whole in the closed box. The open list is drawn in both appearances,
// in every language at two text sizes.
TEST_F(SettingsViewTest, EveryLanguageFlagIsDrawnByTheInstalledFonts) {
    // Must come before any widget is measured, since the check of flags and the widths below
    // depend on these fonts.
    render::registerInterfaceFonts();
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        QWidget window;
        // The face the window gives its widgets, as the application's environment does.
        window.setFont(interfaceFont(12, QFont::Normal));
        auto* layout = new QVBoxLayout(&window);
        auto* page = new SettingsGeneralPage({launchStore, {}, {}});
        layout->addWidget(page);
        window.resize(render::settingsWindowWidth, 420);
        window.show();
        QComboBox* picker = page->languagePicker();
        const QList<LanguageMenuItem> items = languageMenuItems([](const QString&) { return true; });
        ASSERT_EQ(picker->count(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            // Row 0 is the system's language, which has an icon but no flag characters to look up
            // in the font.
            if (i > 0) {
                EXPECT_TRUE(canDrawText(items[i].flag, picker->font()))
                    << items[i].accessibleLabel.toStdString();
            }
            EXPECT_EQ(picker->itemText(i), items[i].text);
            EXPECT_FALSE(picker->itemIcon(i).isNull()) << items[i].accessibleLabel.toStdString();
        }
        // Each name whole in the closed box beside its symbol ("Português (Brasi" was shown).
        QStyleOptionComboBox option;
        // Fills the option from the live picker, so the style computes the text field for its real
        // size, font and direction.
        option.initFrom(picker);
        const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                            QStyle::SC_ComboBoxEditField, picker);
        // Icon width, a gap of 4 and the text's advance must fit the field together. With an icon
        // of 20 and a name of 130, for example, the field must be at least 154 wide.
        for (int i = 0; i < picker->count(); ++i)
            EXPECT_LE(picker->iconSize().width() + 4 +
                          picker->fontMetrics().horizontalAdvance(picker->itemText(i)),
                      field.width())
                << picker->itemText(i).toStdString();
        EXPECT_GE(picker->width(), 240);
        for (const bool dark : {false, true}) {
            render::renderInAppearance(window, QStringLiteral("settings-general-") + variant, dark);
            picker->setPalette(MTPTheme::palette(dark));
            // The pop-up is a window of its own: it takes the application's palette, as the
            // appearance sets it for the whole application.
            const QPalette before = QApplication::palette();
            QApplication::setPalette(MTPTheme::palette(dark));
            picker->showPopup();
            // The system's row highlighted: its globe reads on the highlight as the row's text does.
            picker->view()->setCurrentIndex(picker->model()->index(0, 0));
            QWidget* list = picker->view()->window();
            const QImage shown =
                render::renderInAppearance(*list, QStringLiteral("language-list-") + variant, dark);
            ASSERT_FALSE(shown.isNull());
            const QRect item = picker->view()->visualRect(picker->model()->index(0, 0));
            // The row's position is relative to the list's viewport while the picture is of the
            // whole pop-up, so it is mapped to the pop-up first. Cutting it to the picture keeps
            // the sampled pixels inside the image.
            const QRect row =
                QRect(picker->view()->viewport()->mapTo(list, item.topLeft()), item.size()) & shown.rect();
            const QColor highlight = picker->palette().color(QPalette::Highlight);
            // Sampled near the right end of the row, away from icon and name, to prove that the
            // row really is highlighted before the symbol's contrast against that colour is
            // measured.
            EXPECT_EQ(shown.pixelColor(row.right() - 2, row.center().y()), highlight);
            const QRect symbol(row.left(), row.top(), picker->iconSize().width() + 12, row.height());
            EXPECT_GE(testing::inkContrast(shown, symbol, highlight), 3.0);
            picker->hidePopup();
            // The palette belongs to the whole application, so it is put back before the next
            // appearance or test uses it.
            QApplication::setPalette(before);
        }
    });
}

TEST_F(SettingsViewTest, AppearanceGroupsShowAndWriteTheirKeys) {
    store->setValue(QStringLiteral("appearance"), QStringLiteral("sepia"));
    store->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
    SettingsAppearancePage page;
    page.resize(632, 400);
    page.show();
    // The unknown theme falls back to the system's, and shows so.
    EXPECT_EQ(page.themeGroup()->selection(), QStringLiteral("system"));
    EXPECT_FALSE(page.themeGroup()->highlightGeometry().isEmpty());
    EXPECT_EQ(page.textSizeGroup()->selection(), QStringLiteral("large"));
    // Changed while the page is open: the group must follow the store at once, and an unknown size
    // falls back to "default" just as an unknown theme falls back to "system".
    store->setValue(QStringLiteral("textSize"), QStringLiteral("huge"));
    EXPECT_EQ(page.textSizeGroup()->selection(), QStringLiteral("default"));
    EXPECT_GE(page.themeGroup()->width(), 240);
    // Clicks the middle of the third option, counted from 0, so the test goes through the group's
    // own hit testing. Option 2 of the themes is "dark", and option 0 of the sizes below is
    // "compact".
    QTest::mouseClick(page.themeGroup(), Qt::LeftButton, {},
                      page.themeGroup()->optionRect(2).center().toPoint());
    EXPECT_EQ(store->value(QStringLiteral("appearance")).toString(), QStringLiteral("dark"));
    QTest::mouseClick(page.textSizeGroup(), Qt::LeftButton, {},
                      page.textSizeGroup()->optionRect(0).center().toPoint());
    EXPECT_EQ(store->value(QStringLiteral("textSize")).toString(), QStringLiteral("compact"));
}

// Russian at the large size makes long labels, the case in which a toolbar or page that ignores
// its minimum width would be cut.
TEST_F(SettingsViewTest, EveryPageButtonStaysWholeInRussianAtLargeText) {
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    store->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
    for (const char* destination : {"general", "appearance"}) {
        store->setValue(QStringLiteral("settingsDestination"), QString::fromLatin1(destination));
        SettingsView view(pages());
        // As wide as the window makes it: its own width unless the content asks for more.
        view.resize(std::max(680, view.minimumSizeHint().width()), 560);
        view.show();
        // Two rounds, because laying out in the first can post further layout requests once
        // wrapped texts know their width.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Qt's own name for the toolbar's overflow button. It may be missing or merely hidden;
        // both mean that all the actions fit.
        const auto* overflow =
            view.toolbar()->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_TRUE(!overflow || !overflow->isVisible()) << "pages hidden behind the chevron";
        // The page's least width must fit the visible part of the scrolling area, or part of it
        // could be reached only by scrolling sideways.
        EXPECT_LE(view.scrollArea()->widget()->minimumSizeHint().width(),
                  view.scrollArea()->viewport()->width())
            << destination << ": the page is cut at the right";
        // Entries without a text, such as separators or spacers, are passed over; they are not
        // page buttons.
        for (QAction* action : view.toolbar()->actions())
            if (QWidget* button = view.toolbar()->widgetForAction(action);
                button && !action->text().isEmpty()) {
                EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
            }
        const QString name = QStringLiteral("settings-%1-ru-large").arg(QLatin1String(destination));
        render::renderInAppearance(view, name, false);
        render::renderInAppearance(view, name, true);
    }
}

// While a settings file cannot keep changes, the cards whose controls write to it say so, naming
// the file, and "These settings apply immediately." gives way to it; a write refused while a page
// is shown brings the line up at once.
TEST_F(SettingsViewTest, PagesSayWhileChangesCannotBeKeptAndWhichFileIsAtFault) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("Kestrune.ini"));
    // Puts a FIFO where the settings file belongs, before a store is opened there, so the file is
    // refused from the start.
    testing::plant(fifo, testing::PlantedItem::fifo);
    const QString suite = dir.filePath(QStringLiteral("dev.vardel.Kestrune.staging.ini"));
    testing::writeFile(suite, "[General]\nconnectAutomatically=true\n");
    // Returns the warning's text, or nothing while it is hidden. The label must exist in either
    // case. isHidden() is used since it tells whether the label itself was hidden, even on a page
    // never shown, where isVisible() would be false regardless.
    const auto warningOf = [](QWidget& page) -> std::optional<QString> {
        auto* row = page.findChild<QLabel*>(QStringLiteral("settingsKeepingWarning"));
        EXPECT_TRUE(row);
        if (!row || row->isHidden())
            return std::nullopt;
        return row->text();
    };
    // True while the card shows its promise that settings apply immediately. It also checks that
    // the label found is that description and not another card's.
    const auto promises = [](QWidget& page) {
        auto* description = page.findChild<QLabel*>(QStringLiteral("settingsCardDescription"));
        EXPECT_TRUE(description &&
                    description->text() == QStringLiteral("These settings apply immediately."));
        return description && !description->isHidden();
    };

    // The standard file refused at start: both pages write to it.
    setInterfaceSettingsStore(SettingsStore::atPath(fifo));
    {
        // The launch's store is still the in-memory one here, so the warning on the General page
        // can come only from the standard file.
        SettingsGeneralPage general({launchStore, {}, {}});
        SettingsAppearancePage appearance;
        for (QWidget* page : {static_cast<QWidget*>(&general), static_cast<QWidget*>(&appearance)}) {
            const std::optional<QString> warning = warningOf(*page);
            ASSERT_TRUE(warning);
            EXPECT_TRUE(warning->startsWith(QStringLiteral("Settings changes are not kept")));
            EXPECT_TRUE(warning->contains(QStringLiteral("“%1” is not a regular file.").arg(fifo)));
        }
        EXPECT_FALSE(promises(general));
        render::registerInterfaceFonts();
        SettingsView view(pages());
        view.resize(680, 560);
        view.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(view, QStringLiteral("settings-not-kept"), dark).isNull());
    }

    // The launch's own file, fine at start, turned into a FIFO before a write: the General page,
    // whose automatic connection it holds, says so from then on; the Appearance page does not.
    setInterfaceSettingsStore(store);
    // Replaces the launch's store with one backed by a real file; the General page built next
    // holds this store.
    launchStore = SettingsStore::atPath(suite);
    SettingsGeneralPage general({launchStore, {}, {}});
    SettingsAppearancePage appearance;
    // Shown before the failure, because isVisible() at the end is true only if the page is on
    // screen and the warning appeared there without the page being built again.
    general.show();
    EXPECT_FALSE(warningOf(general));
    EXPECT_TRUE(promises(general));
    // The path changes under a store that is already open: the regular file is removed and a FIFO
    // takes its name, so the next write is the first to meet it.
    ASSERT_TRUE(QFile::remove(suite));
    testing::plant(suite, testing::PlantedItem::fifo);
    general.connectionSwitch()->click();
    // Forces the pending change out to the file, so the refusal is known now and not at some later
    // write.
    launchStore->sync();
    const std::optional<QString> warning = warningOf(general);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(suite));
    // The Appearance page writes only to the interface's store, which is in memory again and has
    // no trouble to report.
    EXPECT_FALSE(warningOf(appearance));
    EXPECT_TRUE(general.findChild<QLabel*>(QStringLiteral("settingsKeepingWarning"))->isVisible());
    EXPECT_FALSE(promises(general));
}

// Renders twelve pictures, from three sizes, two pages and two appearances. Each gets a view of
// its own, built after the stored size and page are set, so no picture depends on the one before.
TEST_F(SettingsViewTest, RenderThePagesInBothAppearancesAtEveryTextSize) {
    for (const char* size : {"compact", "default", "large"}) {
        store->setValue(QStringLiteral("textSize"), QString::fromLatin1(size));
        for (const char* destination : {"general", "appearance"}) {
            store->setValue(QStringLiteral("settingsDestination"), QString::fromLatin1(destination));
            for (const bool dark : {false, true}) {
                SettingsView view(pages());
                view.resize(680, 560);
                // Laid out as on screen: wrapped texts take their height once they know their width.
                view.show();
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                const QString name =
                    QStringLiteral("settings-%1-%2").arg(QLatin1String(destination), QLatin1String(size));
                EXPECT_FALSE(render::renderInAppearance(view, name, dark).isNull());
            }
        }
    }
}

} // namespace
} // namespace kestrune
