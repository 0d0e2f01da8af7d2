/*
 * Checks the list of guides, the cards that open them, and the page in both appearances. A URL
 * handler takes the place of the browser, so a click or key press ends in a recorded link.
 * Expected titles are shared by the list test and the page test, which ties the order of the cards
 * to the order of the guides.
 */
#include "base/settings_store.h"
#include "translations/switch_wiki_view.h"
#include "translations/wiki_guides.h"
#include "ui/adaptive_grid.h"
#include "ui/testing/render_capture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Stands in for the browser: records every link the page asks the desktop to open.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    // The handler is called by the name "open" through the meta-object system, so that method has
    // to be a slot of the same name. It covers https links, and the destructor takes it out again
    // before the object is gone.
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> links;

public slots:
    void open(const QUrl& url) { links.append(url); }
};

class SwitchWikiViewTest : public ::testing::Test {
protected:
    // The interface reads its settings from memory during a test, and TearDown takes that store
    // away again so it does not carry over to the next one.
    void SetUp() override { setInterfaceSettingsStore(SettingsStore::inMemory()); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

// Position matters: entry i belongs to guide i and to card i.
const char* const titles[] = {"UltraNX installation and updates",
                              "Backups and emuMMC",
                              "Move to a new SD card",
                              "Update HOS",
                              "Fix Switch Wi-Fi",
                              "Performance, FPS, and mods"};

TEST(WikiGuides, SixGuidesInOrderBelowTheConfiguredWiki) {
    const char* const paths[] = {"/ultra_wiki/installing_update.html", "/ultra_wiki/backup_emuMMC.html",
                                 "/useful_guides/new_sd.html",         "/useful_guides/hos_update.html",
                                 "/useful_guides/wifi_problem.html",   "/ultra_wiki/usage.html"};
    // A base with or without a closing slash must give the same links, with no doubled slash
    // before the path.
    for (const QUrl& base :
         {QUrl(QStringLiteral("https://wiki.test")), QUrl(QStringLiteral("https://wiki.test/"))}) {
        const QList<WikiGuide> guides = WikiGuide::below(base);
        ASSERT_EQ(guides.size(), 6);
        for (int index = 0; index < 6; ++index) {
            EXPECT_EQ(guides[index].titleKey, QString::fromUtf8(titles[index]));
            EXPECT_EQ(guides[index].url.toString(),
                      QStringLiteral("https://wiki.test") + QString::fromUtf8(paths[index]));
            EXPECT_TRUE(guides[index].url.isValid());
        }
    }
    // For the built-in list the host is left open; the links just need a host and the https
    // scheme.
    const QList<WikiGuide>& built = WikiGuide::important();
    ASSERT_EQ(built.size(), 6);
    for (const WikiGuide& guide : built) {
        EXPECT_EQ(guide.url.scheme(), QStringLiteral("https")) << guide.url.toString().toStdString();
        EXPECT_FALSE(guide.url.host().isEmpty());
    }
}

TEST_F(SwitchWikiViewTest, CardsOpenTheirGuideByClickOrKeyAndReflowWithTheWidth) {
    OpenedLinks opened;
    const QList<WikiGuide> guides = WikiGuide::below(QUrl(QStringLiteral("https://wiki.test")));
    SwitchWikiView view(guides);
    view.show();
    const QList<QWidget*> cards = view.guideCards();
    ASSERT_EQ(cards.size(), 6);
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(cards[index]->accessibleName(), QString::fromUtf8(titles[index]));

    // Three columns need 3 × 270 + 2 × 14 = 838 and four need 1122, so a grid capped at 940 stops
    // at three however wide the window is. Two need 554: a window 700 wide has room for them but
    // not for three, and one 500 wide is left with one.
    for (const auto& [width, columns] :
         {std::pair{1200, 3}, std::pair{940 + 64, 3}, std::pair{700, 2}, std::pair{500, 1}}) {
        view.resize(width, 800);
        // Lets the pending layout work run before the columns are counted.
        QApplication::processEvents();
        EXPECT_EQ(view.grid()->columnCount(), columns) << width;
        EXPECT_LE(view.grid()->width(), SwitchWikiView::maximumContentWidth);
    }

    QTest::mouseClick(cards[3], Qt::LeftButton, {}, cards[3]->rect().center());
    cards[5]->setFocus();
    // Sent straight to the card, so the key arrives even when the test window is not the active
    // one.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(cards[5], &space);
    // Comparing the whole list also shows that one activation opens one link, and that focusing a
    // card opens none.
    EXPECT_EQ(opened.links, (QList<QUrl>{guides[3].url, guides[5].url}));
}

TEST_F(SwitchWikiViewTest, RendersItsStatesInLightAndDark) {
    SwitchWikiView view;
    for (const auto& [width, name] : {std::pair{1100, "switch-wiki"}, std::pair{520, "switch-wiki-narrow"}}) {
        view.resize(width, 900);
        // Asks only that an image comes out; how it looks is not compared here.
        for (const bool dark : {false, true})
            EXPECT_FALSE(render::renderInAppearance(view, QString::fromUtf8(name), dark).isNull());
    }
}

} // namespace
} // namespace kestrune

#include "switch_wiki_view_test.moc"
