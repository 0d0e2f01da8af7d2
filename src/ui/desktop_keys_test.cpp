#include "ui/breadcrumb_button.h"
#include "ui/desktop_keys.h"
#include "ui/desktop_style.h"
#include "ui/symbol_icons.h"
#include "ui/testing/clearly_changed_pixels.h"
#include "ui/testing/render_capture.h"
#include "ui/theme_palette.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrune;

namespace {

// A painted button with no focus ring of its own, as the sidebar's rows are.
class PaintedButton : public QAbstractButton {
public:
    explicit PaintedButton(QWidget* parent = nullptr)
        : QAbstractButton(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {}
};

TEST(DesktopKeys, WhichFocusedButtonsReturnPressesAndWhichGetARing) {
    QWidget window;
    QDialog dialog;
    struct Case {
        const char* what;
        std::function<QAbstractButton*(QWidget*)> make;
        bool returnInWindow;
        bool returnInDialog;
        bool ring;
    };
    const Case cases[] = {
        // A dialog's push buttons that may be its default one keep Qt's default-button rules; one kept
        // from that (a sheet's Cancel) is pressed by Return while it has the keyboard.
        {"push button", [](QWidget* parent) { return new QPushButton(parent); }, true, false, false},
        {"push button kept from being the default",
         [](QWidget* parent) {
             auto* button = new QPushButton(parent);
             button->setAutoDefault(false);
             return button;
         },
         true, true, false},
        {"check box", [](QWidget* parent) { return new QCheckBox(parent); }, true, false, false},
        {"radio button", [](QWidget* parent) { return new QRadioButton(parent); }, true, false, false},
        {"flat push button, which the style marks with nothing",
         [](QWidget* parent) {
             auto* button = new QPushButton(parent);
             button->setFlat(true);
             return button;
         },
         true, false, true},
        {"tool button", [](QWidget* parent) { return new QToolButton(parent); }, true, true, false},
        // Without a frame of its own the style marks it with a faint box only.
        {"tool button without a frame",
         [](QWidget* parent) {
             auto* button = new QToolButton(parent);
             button->setAutoRaise(true);
             return button;
         },
         true, true, true},
        // The interface kit's buttons draw their own ring.
        {"animated button", [](QWidget* parent) { return new BreadcrumbButton(QStringLiteral("a"), parent); },
         true, true, false},
        {"painted button", [](QWidget* parent) { return new PaintedButton(parent); }, true, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        QAbstractButton* inWindow = test.make(&window);
        QAbstractButton* inDialog = test.make(&dialog);
        EXPECT_EQ(DesktopKeys::returnPresses(*inWindow), test.returnInWindow);
        EXPECT_EQ(DesktopKeys::returnPresses(*inDialog), test.returnInDialog);
        EXPECT_EQ(DesktopKeys::needsFocusMark(*inWindow), test.ring);
        inWindow->setEnabled(false);
        EXPECT_FALSE(DesktopKeys::returnPresses(*inWindow)) << "disabled";
    }

    PaintedButton ringed;
    DesktopKeys::setDrawsOwnFocusMark(ringed);
    EXPECT_FALSE(DesktopKeys::needsFocusMark(ringed));
    QWidget plain;
    EXPECT_FALSE(DesktopKeys::needsFocusMark(plain)) << "not a button";
    DesktopKeys::setShowsFocusRing(plain);
    EXPECT_TRUE(DesktopKeys::needsFocusMark(plain)) << "asked for";
}

TEST(DesktopKeys, TheFocusTargetIsTheWindowsChoiceElseItsDefaultElseItsFirstControl) {
    QDialog dialog;
    auto* caption = new QLabel(QStringLiteral("caption"), &dialog);
    auto* hidden = new QPushButton(QStringLiteral("hidden"), &dialog);
    auto* disabled = new QPushButton(QStringLiteral("disabled"), &dialog);
    auto* first = new QPushButton(QStringLiteral("first"), &dialog);
    auto* second = new QPushButton(QStringLiteral("second"), &dialog);
    for (QPushButton* button : {hidden, disabled, first, second})
        button->setAutoDefault(false);
    dialog.show();
    hidden->hide();
    disabled->setEnabled(false);
    (void)caption;
    EXPECT_EQ(DesktopKeys::focusTarget(dialog), first) << "the first control that takes the keyboard";
    second->setDefault(true);
    EXPECT_EQ(DesktopKeys::focusTarget(dialog), second) << "the default button";
    first->setFocus();
    EXPECT_EQ(DesktopKeys::focusTarget(dialog), first) << "the dialog's own choice";
    first->hide();
    EXPECT_EQ(DesktopKeys::focusTarget(dialog), second) << "a hidden choice is none";

    // A close button kept off is passed over, even when the dialog (or Qt for it) picked it.
    QDialog sheet;
    auto* close = new QPushButton(QStringLiteral("Close"), &sheet);
    auto* body = new QWidget(&sheet);
    auto* action = new QPushButton(QStringLiteral("action"), body);
    for (QPushButton* button : {close, action})
        button->setAutoDefault(false);
    DesktopKeys::keepKeyboardOff(*close);
    sheet.show();
    close->setFocus();
    EXPECT_EQ(DesktopKeys::focusTarget(sheet), action);
    EXPECT_EQ(DesktopKeys::firstControlIn(*body), action);
    action->setEnabled(false);
    EXPECT_EQ(DesktopKeys::focusTarget(sheet), nullptr) << "rather nothing than the close button";
    EXPECT_EQ(DesktopKeys::firstControlIn(*body), nullptr);

    QDialog empty;
    new QLabel(QStringLiteral("only text"), &empty);
    empty.show();
    EXPECT_EQ(DesktopKeys::focusTarget(empty), nullptr);
}

// A symbol button without a frame of its own (the browser bar's ✓ and view options) shows the same
// ring as a flat push button when the keyboard reaches it, not the style's faint box: as many
// clearly changed pixels as its width and height together, in both appearances.
TEST(DesktopKeys, AFramelessToolButtonShowsTheRingLikeEveryOtherStop) {
    DesktopKeys::install();
    // The application's style, as it draws these buttons.
    const std::unique_ptr<QStyle> style(makeDesktopStyle());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        window.setPalette(MTPTheme::palette(dark));
        window.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&window);
        auto* symbol = new QToolButton(&window);
        symbol->setAutoRaise(true);
        symbol->setIcon(SymbolIcons::icon(QStringLiteral("checkmark.circle")));
        symbol->setIconSize(QSize(16, 16));
        symbol->setFixedSize(40, 40);
        auto* flat = new QPushButton(QStringLiteral("Details"), &window);
        flat->setFlat(true);
        flat->setFixedHeight(40);
        for (QWidget* button : {static_cast<QWidget*>(symbol), static_cast<QWidget*>(flat)}) {
            button->setStyle(style.get());
            row->addWidget(button);
        }
        window.show();
        window.activateWindow();
        while (QApplication::activeWindow() != &window)
            QCoreApplication::processEvents();
        for (QWidget* stop : {static_cast<QWidget*>(symbol), static_cast<QWidget*>(flat)}) {
            SCOPED_TRACE(stop == symbol ? "symbol button" : "flat push button");
            DesktopKeys::showFocus(*stop);
            QCoreApplication::processEvents();
            const QImage with = stop->grab().toImage();
            render::renderInAppearance(
                window, QStringLiteral("focus-ring-%1").arg(stop == symbol ? "symbol" : "flat"), dark);
            window.setFocus();
            QCoreApplication::processEvents();
            const QImage without = stop->grab().toImage();
            EXPECT_GE(kestrune::testing::clearlyChangedPixels(with, without), stop->width() + stop->height());
        }
    }
}

// A window that binds the bare Space to a command of its own (the main window's Quick Look): Space
// and Return press the focused button and leave the command alone; elsewhere Space is the command.
TEST(DesktopKeys, SpaceAndReturnPressTheFocusedButtonBeforeTheWindowsSpaceCommand) {
    DesktopKeys::install();
    QWidget window;
    auto* command = new QAction(&window);
    command->setShortcut(QKeySequence(Qt::Key_Space));
    window.addAction(command);
    int commands = 0;
    QObject::connect(command, &QAction::triggered, [&] { ++commands; });
    auto* button = new PaintedButton(&window);
    button->setFocusPolicy(Qt::StrongFocus);
    int presses = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    window.show();
    window.activateWindow();
    // However long a busy machine takes to activate it.
    while (QApplication::activeWindow() != &window)
        QCoreApplication::processEvents();
    // Sent as a test tool sends them: Qt looks for a shortcut first, as for keys from the system.
    const auto click = [](QWidget* target, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    };

    button->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        click(button, key);
        EXPECT_EQ(presses, 1) << QKeySequence(key).toString().toStdString();
        EXPECT_EQ(commands, 0) << QKeySequence(key).toString().toStdString();
        presses = 0;
    }
    button->setEnabled(false);
    other->setFocus(Qt::TabFocusReason);
    click(other, Qt::Key_Space);
    EXPECT_EQ(commands, 1) << "the window's command where no button has the keyboard";
}

// Tab into a scroll area from a control outside it, either way: the control reached is scrolled
// into view, as it is when Tab moves inside the area.
TEST(DesktopKeys, TabIntoAScrollAreaFromOutsideShowsTheControlReached) {
    DesktopKeys::install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* area = new QScrollArea;
    area->setFixedHeight(120);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    QList<QPushButton*> buttons;
    for (int index = 0; index < 12; ++index) {
        buttons.append(new QPushButton(QStringLiteral("row %1").arg(index)));
        buttons.last()->setFixedHeight(40);
        rows->addWidget(buttons.last());
    }
    area->setWidget(content);
    layout->addWidget(area);
    layout->addWidget(new QPushButton(QStringLiteral("below")));
    window.show();
    QCoreApplication::processEvents();
    const auto shown = [&](const QWidget* control) {
        const QRect inView(control->mapTo(area->viewport(), QPoint()), control->size());
        return area->viewport()->rect().contains(inView);
    };
    ASSERT_FALSE(shown(buttons.last()));
    buttons.last()->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(shown(buttons.last())) << "reached by Shift+Tab from below";
    buttons.first()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(shown(buttons.first())) << "reached by Tab from above";
    buttons.last()->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(shown(buttons.last())) << "a program's move leaves the view where it is";
}

// An area whose controls take the keyboard by Tab only (cards over a window's content): a click
// gives none of them the keyboard, whenever they joined the area, while Tab still reaches each;
// outside the area a click goes on taking it.
TEST(DesktopKeys, AnAreaThatTakesTheKeyboardByTabOnlyKeepsClicksFromItsControls) {
    DesktopKeys::install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QPushButton(QStringLiteral("outside"));
    layout->addWidget(outside);
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    layout->addWidget(area);
    auto* before = new QPushButton(QStringLiteral("made before"), area);
    column->addWidget(before);
    auto* label = new QLabel(QStringLiteral("text"), area);
    column->addWidget(label);
    auto* scrolling = new QScrollArea(area);
    scrolling->setFixedHeight(40);
    auto* tall = new QWidget;
    tall->setMinimumHeight(400);
    scrolling->setWidget(tall);
    DesktopKeys::takeKeyboardWhileScrolling(*scrolling);
    column->addWidget(scrolling);
    DesktopKeys::takeKeyboardByTabOnly(*area);
    auto* after = new QPushButton(QStringLiteral("made after"), area);
    column->addWidget(after);
    // A card built apart, then put into the area with its buttons.
    auto* card = new QWidget;
    auto* inCard = new QPushButton(QStringLiteral("in a card"), card);
    auto* painted = new PaintedButton(card);
    painted->setFocusPolicy(Qt::StrongFocus);
    auto* clickOnly = new PaintedButton(card);
    clickOnly->setFocusPolicy(Qt::ClickFocus);
    column->addWidget(card);
    window.show();
    QCoreApplication::processEvents();

    const struct {
        const char* what;
        QWidget* control;
        Qt::FocusPolicy policy;
    } cases[] = {
        {"a button made before", before, Qt::TabFocus},
        {"a button made after", after, Qt::TabFocus},
        {"a button moved in", inCard, Qt::TabFocus},
        {"a painted button moved in", painted, Qt::TabFocus},
        {"a control only a click reached", clickOnly, Qt::NoFocus},
        {"a scroll area with something to scroll", scrolling, Qt::TabFocus},
        {"text", label, Qt::NoFocus},
        {"a button outside", outside, Qt::StrongFocus},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.control->focusPolicy(), each.policy);
        EXPECT_EQ(DesktopKeys::takesKeyboardByTabOnly(*each.control), each.control != outside);
    }
}

} // namespace
