/*
 * Checks the shared controls by their computed values and by pixels of their rendered images.
 * Presses are simulated by emitting the button signals directly, and appearances by setting a
 * palette on the widget or rendering through a helper. Fixture tests run on an in-memory settings
 * store, while the tests of press effects and symbols do without it. The animation checks depend
 * on no event loop turn passing between two lines, which keeps a started animation at its first
 * frame.
 */
#include "base/settings_store.h"
#include "ui/badge.h"
#include "ui/breadcrumb_button.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/message_dialogs.h"
#include "ui/plain_text.h"
#include "ui/status_dot.h"
#include "ui/surface_card.h"
#include "ui/symbol_icons.h"
#include "ui/testing/render_capture.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Each test gets a fresh store, so the text size written by one test cannot change the fonts
// measured in another.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceSettingsStore(SettingsStore::inMemory()); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

// Takes a point in widget coordinates and reads the matching device pixel: at a ratio of 2, (3,
// 20) becomes (6, 40).
QColor pixelAt(const QImage& image, QPoint point) {
    return image.pixelColor(point * image.devicePixelRatio());
}

} // namespace

TEST(PressEffects, PressedAndReducedMotion) {
    struct Case {
        bool pressed;
        bool reduceMotion;
        PressEffect pressable;
        PressEffect primary;
    };
    const Case cases[] = {
        {false, false, {1, 1, 1}, {1, 1, 1}},
        {false, true, {1, 1, 1}, {1, 1, 1}},
        // The primary button keeps its label opaque and dims only its background.
        {true, false, {0.82, 0.96, 1}, {1, 0.96, 0.82}},
        {true, true, {0.82, 1, 1}, {1, 1, 0.82}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PressableButtonStyle::effect(c.pressed, c.reduceMotion), c.pressable)
            << c.pressed << c.reduceMotion;
        EXPECT_EQ(PrimaryButtonStyle::effect(c.pressed, c.reduceMotion), c.primary)
            << c.pressed << c.reduceMotion;
    }
}

TEST_F(ComponentsTest, PrimaryButtonDimsAtOnceWithReducedMotionAndAnimatesOtherwise) {
    PrimaryButton button(QStringLiteral("Install"));
    EXPECT_GE(button.sizeHint().height(), PrimaryButtonStyle::minimumHeight);
    EXPECT_EQ(button.sizeHint().width(),
              QFontMetrics(button.font()).horizontalAdvance(QStringLiteral("Install")) + 28);
    button.resize(button.sizeHint());

    button.setReduceMotion(true);
    button.setDown(true);
    // setDown() does not emit pressed(), so the signal that starts the effect is sent by hand.
    emit button.pressed();
    // Equality holds even after blending: at progress 1 the sum is 1 + (0.82 - 1), and that
    // difference is exact in floating point, so 0.82 comes back unchanged.
    EXPECT_EQ(button.currentEffect(), (PressEffect{1, 1, 0.82}));
    emit button.released();
    EXPECT_EQ(button.currentEffect(), (PressEffect{}));

    button.setReduceMotion(false);
    // Nothing runs the event loop after this, so the progress is still 0 when the effect is read;
    // a jump would show 0.82 at once.
    emit button.pressed();
    // Eases towards the pressed look instead of jumping there.
    EXPECT_EQ(button.currentEffect(), (PressEffect{}));
}

TEST_F(ComponentsTest, AFocusedPrimaryButtonShowsARingOnItsAccentPlate) {
    QWidget window;
    auto* button = new PrimaryButton(QStringLiteral("Approve and install"), &window);
    auto* other = new QPushButton(QStringLiteral("Cancel"), &window);
    button->setGeometry(10, 10, 240, 40);
    other->setGeometry(10, 60, 100, 30);
    window.show();
    window.activateWindow();
    // Focus needs an active window, and activation may arrive as an event. The limit of 100 turns
    // lets a platform that never activates the window fail at the assertion instead of hanging.
    for (int turn = 0; turn < 100 && QApplication::activeWindow() != &window; ++turn)
        QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);
    // The focus is parked on the other button first, since showing a window may give it to the
    // first widget and put the ring into the plain image.
    other->setFocus();
    const QImage plain = button->grab().toImage();
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    // Just inside the plate's left edge, halfway down: the accent without the focus, the label's
    // white with it.
    const QPoint ring(3, 20);
    // The ring is 2 pixels wide and inset by 3, so it covers x from 2 to 4. The text begins 14
    // pixels in or later, so neither reading can hit a letter.
    const QColor accent = pixelAt(plain, ring);
    const QColor marked = pixelAt(focused, ring);
    EXPECT_LT(accent.lightnessF(), 0.8) << accent.name().toStdString();
    EXPECT_GT(marked.lightnessF(), 0.9) << marked.name().toStdString();
}

TEST_F(ComponentsTest, BreadcrumbShowsTheNameVerbatimOnOneLine) {
    const QString name = QStringLiteral("<b>Saves</b> %1");
    BreadcrumbButton crumb(name);
    EXPECT_EQ(crumb.text(), name);
    EXPECT_EQ(crumb.sizeHint().height(), BreadcrumbButton::minimumHeight);
    // Twice the padding of 8, plus the 2 spare pixels against rounding.
    EXPECT_EQ(crumb.sizeHint().width(), QFontMetrics(crumb.font()).horizontalAdvance(name) + 18);
    EXPECT_LE(crumb.minimumSizeHint().width(), crumb.sizeHint().width());
    crumb.setReduceMotion(true);
    emit crumb.pressed();
    EXPECT_EQ(crumb.currentEffect(), (PressEffect{0.82, 1, 1}));
}

// Names from the device never become markup, links or Alt shortcuts, wherever they are shown.
TEST_F(ComponentsTest, NamesStayPlainInButtonsTooltipsMenusAndAlerts) {
    // Holds an ampersand before a letter, a link and an image tag, so that mnemonic handling and
    // rich text would both alter it.
    const QString name =
        QStringLiteral("R&D <a href=\"https://example.invalid\">link</a> <img src=\"x.png\">");
    BreadcrumbButton crumb(name);
    EXPECT_EQ(crumb.text(), name);
    EXPECT_TRUE(crumb.shortcut().isEmpty()) << "no Alt+D from the &";
    EXPECT_EQ(crumb.accessibleName(), name);
    // Tooltips have no plain text mode to switch on, so the name is escaped into HTML; parsing it
    // back below must give the original.
    EXPECT_EQ(crumb.toolTip(), Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap));
    QTextDocument tip;
    tip.setHtml(crumb.toolTip());
    EXPECT_EQ(tip.toPlainText(), name) << "the tooltip reads the name as written";

    // Every ampersand is doubled by itself: one becomes two, and a pair becomes four, since a menu
    // draws each pair as a single sign.
    EXPECT_EQ(PlainText::escapedMnemonic(QStringLiteral("R&D && Co")), QStringLiteral("R&&D &&&& Co"));
    QAction action(PlainText::escapedMnemonic(QStringLiteral("R&D")));
    EXPECT_TRUE(QKeySequence::mnemonic(action.text()).isEmpty());
    EXPECT_EQ(PlainText::toolTip({}), QString());

    QMessageBox box;
    PlainText::setInformativeText(box, name);
    // The label is found by Qt's internal object name and exists only once an informative text is
    // set, hence the lookup after the call and the assertion before its use.
    auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), name);
}

// A question opens over the window, also when no window of ours is active at that moment.
TEST_F(ComponentsTest, DialogsOpenOverTheMainWindow) {
    EXPECT_EQ(MessageDialogs::dialogParent(), nullptr) << "no window shown";
    QMainWindow window;
    window.show();
    EXPECT_EQ(MessageDialogs::dialogParent(), &window);
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(MessageDialogs::dialogParent(), &window) << "the main window without the focus";
    QMenu popup;
    popup.popup(QPoint(0, 0));
    EXPECT_EQ(MessageDialogs::dialogParent(), &window) << "never a popup";
    popup.hide();
}

TEST_F(ComponentsTest, StatusDotColourFollowsStateAndAppearance) {
    StatusDot dot;
    EXPECT_EQ(dot.size(), QSize(11, 11));
    dot.setPalette(MTPTheme::palette(false));
    EXPECT_EQ(dot.colour(), QColor(96, 105, 116));
    dot.setPalette(MTPTheme::palette(true));
    EXPECT_EQ(dot.colour(), QColor(152, 162, 175));
    dot.setActive(true);
    EXPECT_EQ(dot.colour(), QColor(79, 224, 166));
    const QImage image = dot.grab().toImage();
    // (5, 5) is the middle pixel of the 11 by 11 dot, clear of its smoothed edge.
    EXPECT_EQ(pixelAt(image, {5, 5}).rgb(), QColor(79, 224, 166).rgb());
}

TEST_F(ComponentsTest, BadgeSizeToneAndTextSize) {
    Badge badge(QStringLiteral("NSP"), Badge::Tone::accent);
    EXPECT_EQ(badge.sizeHint().height(), Badge::height);
    EXPECT_EQ(badge.sizeHint().width(),
              QFontMetrics(badge.font()).horizontalAdvance(QStringLiteral("NSP")) + 12);
    // Comparing addresses shows that the theme's own colour object is returned, not a copy. The
    // warning tone is compared by value with blocker(), so these two theme colours must stay
    // equal.
    EXPECT_EQ(&Badge::toneColour(Badge::Tone::neutral), &MTPTheme::secondaryText());
    EXPECT_EQ(&Badge::toneColour(Badge::Tone::accent), &MTPTheme::link());
    EXPECT_EQ(Badge::toneColour(Badge::Tone::warning), MTPTheme::blocker());
    EXPECT_DOUBLE_EQ(badge.font().letterSpacing(), 0.5);

    // Compact and default draw the same 10-point text; large grows.
    const double sizes[] = {10, 10, 11.7};
    for (const AppTextSize size : AppTextSize::allCases()) {
        // The setting is written before the badge is built because the constructor picks the font.
        // The case's value is the index into sizes, so a further text size needs another entry
        // there.
        Setting<QString>(SettingKeys::textSize).set(size.rawValue());
        EXPECT_DOUBLE_EQ(Badge(QStringLiteral("x")).font().pointSizeF(),
                         sizes[int(AppTextSize::Value(size))]);
    }
}

TEST_F(ComponentsTest, SurfaceCardKeepsPaddingAndRoomForItsShadow) {
    SurfaceCard card(true);
    auto* label = new QLabel(QStringLiteral("Content"));
    card.contentLayout()->addWidget(label);
    card.resize(240, 120);
    // The card has not been shown, so its layout is run by hand before any geometry is read.
    card.layout()->activate();
    const QRect surface = card.surfaceRect();
    EXPECT_EQ(surface, card.rect().marginsRemoved(SurfaceCard::shadowMargins(true)));
    EXPECT_EQ(label->geometry().left() - surface.left(), SurfaceCard::padding);
    EXPECT_EQ(label->geometry().top() - surface.top(), SurfaceCard::padding);
    // The deep shadow falls downwards: more room below than above.
    EXPECT_GT(SurfaceCard::shadowMargins(true).bottom(), SurfaceCard::shadowMargins(true).top());
    EXPECT_LT(SurfaceCard::shadowMargins(false).bottom(), SurfaceCard::shadowMargins(true).bottom());

    card.setPalette(MTPTheme::palette(true));
    const QImage image = card.grab().toImage();
    // Thirty pixels below the centre lies under the label's line of text, so the card's own fill
    // is read.
    EXPECT_EQ(pixelAt(image, surface.center() + QPoint(0, 30)).rgb(), QColor(24, 24, 27).rgb());
}

TEST_F(ComponentsTest, ContextualSymbolReplacesAtOnceWithReducedMotion) {
    ContextualSymbol symbol(QStringLiteral("star"));
    symbol.setReduceMotion(false);
    symbol.setName(QStringLiteral("star"));
    EXPECT_FALSE(symbol.isAnimating());
    symbol.setName(QStringLiteral("star.fill"));
    EXPECT_TRUE(symbol.isAnimating());
    EXPECT_EQ(symbol.outgoingName(), QStringLiteral("star"));

    // The change to star.fill is still running here, as no event has been processed, so this also
    // checks that an immediate replacement ends it and drops the outgoing symbol.
    symbol.setReduceMotion(true);
    symbol.setName(QStringLiteral("trash"));
    EXPECT_FALSE(symbol.isAnimating());
    EXPECT_EQ(symbol.name(), QStringLiteral("trash"));
    EXPECT_FALSE(symbol.outgoingName());
}

TEST(SymbolIcons, EverySymbolOfTheTableHasAnIcon) {
    // Counts pixels that are not fully transparent. Comparing with the size sets a low bar: at 16
    // and a ratio of 1, more than 16 of 256 pixels must be drawn.
    const auto drawnPixels = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        return count;
    };
    for (const QString& symbol : SymbolIcons::symbols()) {
        EXPECT_FALSE(SymbolIcons::iconName(symbol).isEmpty()) << symbol.toStdString();
        EXPECT_FALSE(SymbolIcons::icon(symbol).isNull()) << symbol.toStdString();
        // Drawn at the sizes the views use, the icon leaves a shape, not an empty square.
        for (const int size : {12, 16, 20, 28})
            EXPECT_GT(drawnPixels(SymbolIcons::tinted(symbol, size, Qt::black)), size)
                << symbol.toStdString() << " at " << size;
    }
    EXPECT_TRUE(SymbolIcons::iconName(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
    // Tinting keeps the shape and takes the colour.
    const QImage tinted = SymbolIcons::tinted(QStringLiteral("trash"), 32, QColor(92, 120, 255)).toImage();
    // Only fully opaque pixels are compared, because the rounding of premultiplied alpha can shift
    // the colour at soft edges. The flag keeps the test from passing when no pixel was opaque.
    bool any = false;
    for (int y = 0; y < tinted.height(); ++y)
        for (int x = 0; x < tinted.width(); ++x)
            if (tinted.pixelColor(x, y).alpha() == 255) {
                any = true;
                EXPECT_EQ(tinted.pixelColor(x, y).rgb(), QColor(92, 120, 255).rgb());
            }
    EXPECT_TRUE(any);
}

// Every symbol is drawn at the full strength of its colour somewhere, even where the icon theme
// draws it faded (the outlined star reads at about 1.7:1 on the light toolbar otherwise), at the
// ordinary and the doubled pixel ratio.
TEST(SymbolIcons, EverySymbolIsDrawnAtTheFullStrengthOfItsColour) {
    for (const QString& symbol : SymbolIcons::symbols()) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage image = SymbolIcons::tinted(symbol, 16, QColor(80, 89, 101), ratio).toImage();
            int strongest = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    strongest = std::max(strongest, image.pixelColor(x, y).alpha());
            EXPECT_EQ(strongest, 255) << symbol.toStdString() << " at " << ratio;
            // The image is measured in physical pixels: 16 at a ratio of 2 gives 32 by 32.
            EXPECT_EQ(image.size(), QSize(16, 16) * ratio) << symbol.toStdString();
        }
    }
    // A colour that is itself see-through stays so.
    const QImage faded = SymbolIcons::tinted(QStringLiteral("star"), 16, QColor(0, 0, 0, 128)).toImage();
    int strongest = 0;
    for (int y = 0; y < faded.height(); ++y)
        for (int x = 0; x < faded.width(); ++x)
            strongest = std::max(strongest, faded.pixelColor(x, y).alpha());
    // Full strength here means the colour's own alpha, so the peak must be 128, neither raised to
    // 255 nor weakened further by a faded icon.
    EXPECT_EQ(strongest, 128);
}

TEST_F(ComponentsTest, RenderEveryComponentInBothAppearances) {
    for (const bool dark : {false, true}) {
        QWidget sheet;
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* row = new QHBoxLayout;
        row->addWidget(new PrimaryButton(QStringLiteral("Install")));
        row->addWidget(new BreadcrumbButton(QStringLiteral("SD Card")));
        row->addWidget(new BreadcrumbButton(QStringLiteral("Nintendo")));
        row->addWidget(new StatusDot(true));
        row->addWidget(new StatusDot(false));
        row->addWidget(new Badge(QStringLiteral("NEUTRAL")));
        row->addWidget(new Badge(QStringLiteral("ACCENT"), Badge::Tone::accent));
        row->addWidget(new Badge(QStringLiteral("WARNING"), Badge::Tone::warning));
        row->addWidget(new ContextualSymbol(QStringLiteral("star.fill"), 20));
        row->addStretch();
        // The widgets in the row were made without a parent; attaching the row to the sheet's
        // layout hands them to the sheet, which deletes them at the end of the turn.
        layout->addLayout(row);
        auto* cards = new QHBoxLayout;
        for (const bool shadowed : {false, true}) {
            auto* card = new SurfaceCard(shadowed);
            card->contentLayout()->addWidget(
                new QLabel(shadowed ? QStringLiteral("Shadowed card") : QStringLiteral("Plain card")));
            card->contentLayout()->addWidget(new QLabel(QStringLiteral("Second line of content")));
            cards->addWidget(card);
        }
        layout->addLayout(cards);
        sheet.resize(720, 200);
        const QImage image = render::renderInAppearance(sheet, QStringLiteral("components"), dark);
        EXPECT_FALSE(image.isNull());
    }
}
