// Alerts as a user meets them: shown on a real X server (xvfb-run) over a window that a window
// manager (openbox, scripts/with-window-manager) frames and places. Offscreen a box is never laid
// out again once shown, so what moves it then shows only here.
// Without an X display the tests skip.

#include "base/settings_store.h"
#include "testing/test_waits.h"
#include "testing/test_watchdog.h"
#include "testing/window_waits.h"
#include "ui/message_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Kept free between an alert and its screen's edges (message_dialogs.cpp).
constexpr int screenMargin = 24;

class AlertUnderManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        setInterfaceSettingsStore(SettingsStore::inMemory());
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

std::string describe(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toStdString();
}

// The whole screen, frames and all, as the user sees it, where KESTRUNE_RENDER_DIR names a folder.
void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const QSize size = QGuiApplication::primaryScreen()->size();
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(folder).filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height())));
}

// Waits until the window manager has framed the window and it has stood still a while, where the
// window system has it: a window manager frames and places a window after it is mapped, in its own
// time, which on a busy machine can be long after the window showed.
QRect settledGeometry(const QWidget& window) {
    kestrune::testing::waitUntil("the window manager to frame the window", [&] {
        return window.windowHandle() && !window.windowHandle()->frameMargins().isNull();
    });
    const kestrune::testing::WaitingFor waiting("the window to stand still");
    QRect last = window.geometry();
    int still = 0;
    while (still < 10) {
        QTest::qWait(20);
        const QRect now = window.geometry();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// An alert widened for a long path opens centred over its window, clear of the screen's edges by
// its margin, and stays where it opened however often it is laid out again (Qt sizes a box anew at
// each layout keeping its top-left; the box used to be grown again about a centre reckoned from
// that narrower size, and crept left by the width it had gained each time, until it sat flush
// against the screen's left edge).
TEST_F(AlertUnderManager, AWidenedAlertOpensCentredOverItsWindowAndStaysThere) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QString widened = QStringLiteral("/home/someone/") +
                            QString(QStringLiteral("SaveDataOfAGame")).repeated(4) + QStringLiteral("/x");
    const QString endless = QStringLiteral("/home/someone/") +
                            QString(QStringLiteral("SaveDataOfAGame")).repeated(40) + QStringLiteral("/x");
    const struct {
        const char* name;
        QString path;
        // The window's place as a share of the screen: where it stands and how large it is.
        QRectF window;
        // Whether the alert is as wide as the screen allows.
        bool widest;
    } cases[] = {
        {"a short text over a window in the middle", {}, QRectF(0.125, 0.125, 0.75, 0.75), false},
        {"a long name over a window in the middle", widened, QRectF(0.125, 0.125, 0.75, 0.75), false},
        {"a name wider than the screen over a window in the middle", endless,
         QRectF(0.125, 0.125, 0.75, 0.75), true},
        {"a name wider than the screen over a window on the left", endless, QRectF(0, 0.1, 0.4, 0.6), true},
        {"a name wider than the screen over a full window", endless, QRectF(0, 0, 1, 1), true},
        {"a long name over a narrow window on the right", widened, QRectF(0.7, 0.1, 0.3, 0.6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow window;
        const QRect wanted(available.x() + int(c.window.x() * available.width()),
                           available.y() + int(c.window.y() * available.height()),
                           int(c.window.width() * available.width()),
                           int(c.window.height() * available.height()));
        window.resize(wanted.size());
        window.move(wanted.topLeft());
        window.show();
        ASSERT_TRUE(kestrune::testing::waitUntilExposed(window));
        const QRect windowArea = settledGeometry(window);

        QMessageBox box(&window);
        box.setIcon(QMessageBox::Warning);
        MessageDialogs::setAlertTexts(box, QStringLiteral("Kestrune"),
                                      c.path.isEmpty()
                                          ? QStringLiteral("Could not read the folder.")
                                          : QStringLiteral("Could not read the folder “%1”.").arg(c.path));
        box.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
        box.open();
        ASSERT_TRUE(kestrune::testing::waitUntilExposed(box));
        const QRect opened = settledGeometry(box);
        screenshot(QStringLiteral("alert-over-window-%1").arg(&c - cases));
        const std::string seen =
            "alert " + describe(opened) + " over " + describe(windowArea) + " on " + describe(available);

        const int left = opened.left() - available.left();
        const int right = available.right() - opened.right();
        EXPECT_GE(left, screenMargin - 1) << seen;
        EXPECT_GE(right, screenMargin - 1) << seen;
        if (c.widest) {
            EXPECT_LE(std::abs(left - right), 2) << seen;
        }
        // Centred over the window where the screen leaves room on both sides of it.
        const int centre = opened.left() + opened.width() / 2;
        const int windowCentre = windowArea.left() + windowArea.width() / 2;
        if (windowCentre - opened.width() / 2 >= available.left() + screenMargin &&
            windowCentre + opened.width() / 2 <= available.right() - screenMargin) {
            EXPECT_LE(std::abs(centre - windowCentre), 3) << seen;
        }
        // And from top to bottom: its frame and the window's are alike, so their areas inside
        // them share a centre too.
        const int middle = opened.top() + opened.height() / 2;
        const int windowMiddle = windowArea.top() + windowArea.height() / 2;
        if (windowMiddle - opened.height() / 2 >= available.top() + screenMargin &&
            windowMiddle + opened.height() / 2 <= available.bottom() - screenMargin) {
            EXPECT_LE(std::abs(middle - windowMiddle), 3) << seen;
        }

        // Laid out again, as a change of style or font does: it stays.
        for (int again = 0; again < 3; ++again) {
            QCoreApplication::postEvent(&box, new QEvent(QEvent::LayoutRequest));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(settledGeometry(box), opened) << seen;
        box.close();
    }
}

// Plays a window system that answers a box's requests out of order: the first place the box was
// given as it showed (Qt's, centred over its window at Qt's own width) is applied again after every
// later one, just before the window manager is asked to map the box. Meanwhile, before the box is
// on the screen, it is laid out as Qt asks, or also again as it learns of that place, or not at all.
enum class LaidOut { asQtAsks, againAtThatPlace, notBeforeOnScreen };

class FirstPlaceAppliedLast : public QObject {
public:
    FirstPlaceAppliedLast(QMessageBox& box, LaidOut laidOut)
        : box_(box)
        , laidOut_(laidOut) {
        box.installEventFilter(this);
    }
    bool replayed() const { return replayed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QWindow* window = box_.windowHandle();
        if (!window)
            return false;
        if (watched == window && event->type() == QEvent::Expose && window->isExposed() && held_) {
            held_ = false;
            QCoreApplication::postEvent(&box_, new QEvent(QEvent::LayoutRequest));
        }
        if (window->isExposed())
            return false;
        if (watched == window && event->type() == QEvent::Show && first_ && !replayed_) {
            // The box's own place has gone to the window system; the map request follows.
            replayed_ = true;
            window->setPosition(*first_);
        } else if (watched == &box_ && event->type() == QEvent::Move && box_.isVisible()) {
            if (!first_) {
                first_ = box_.pos();
                window->installEventFilter(this);
            } else if (event->spontaneous() && laidOut_ == LaidOut::againAtThatPlace && !again_ &&
                       box_.pos() == *first_) {
                again_ = true;
                QEvent request(QEvent::LayoutRequest);
                QCoreApplication::sendEvent(&box_, &request);
            }
        } else if (watched == &box_ && event->type() == QEvent::LayoutRequest && first_ &&
                   laidOut_ == LaidOut::notBeforeOnScreen) {
            held_ = true;
            return true;
        }
        return false;
    }

private:
    QMessageBox& box_;
    const LaidOut laidOut_;
    std::optional<QPoint> first_;
    bool replayed_ = false;
    bool again_ = false;
    bool held_ = false;
};

// However the window system orders its answers before an alert is on the screen, the alert opens
// where it was placed, centred over its window; a place the user gives it afterwards it keeps.
TEST_F(AlertUnderManager, AnAlertOpensCentredThoughTheWindowSystemAppliesItsFirstPlaceLast) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QString widened = QStringLiteral("/home/someone/") +
                            QString(QStringLiteral("SaveDataOfAGame")).repeated(4) + QStringLiteral("/x");
    const struct {
        const char* name;
        LaidOut laidOut;
    } cases[] = {
        {"the first place applied last", LaidOut::asQtAsks},
        {"the first place applied last, the box laid out again at that place", LaidOut::againAtThatPlace},
        {"the first place applied last, the box not laid out before it is on the screen",
         LaidOut::notBeforeOnScreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow window;
        window.resize(available.width() * 3 / 4, available.height() * 3 / 4);
        window.move(available.topLeft() + QPoint(available.width() / 8, available.height() / 8));
        window.show();
        ASSERT_TRUE(kestrune::testing::waitUntilExposed(window));
        const QRect windowArea = settledGeometry(window);

        QMessageBox box(&window);
        box.setIcon(QMessageBox::Warning);
        MessageDialogs::setAlertTexts(box, QStringLiteral("Kestrune"),
                                      QStringLiteral("Could not read the folder “%1”.").arg(widened));
        box.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
        const FirstPlaceAppliedLast windowSystem(box, c.laidOut);
        box.open();
        ASSERT_TRUE(windowSystem.replayed());
        ASSERT_TRUE(kestrune::testing::waitUntilExposed(box));
        const QRect opened = settledGeometry(box);
        const std::string seen = "alert " + describe(opened) + " over " + describe(windowArea);
        const int centre = opened.left() + opened.width() / 2;
        const int windowCentre = windowArea.left() + windowArea.width() / 2;
        EXPECT_LE(std::abs(centre - windowCentre), 3) << seen;
        const int middle = opened.top() + opened.height() / 2;
        const int windowMiddle = windowArea.top() + windowArea.height() / 2;
        EXPECT_LE(std::abs(middle - windowMiddle), 3) << seen;

        // The user puts it elsewhere (through the window manager): laid out again, it stays there.
        const QPoint put = available.topLeft() + QPoint(screenMargin * 2, screenMargin * 3);
        box.windowHandle()->setPosition(put);
        kestrune::testing::waitUntil("the alert to stand where the user put it",
                                     [&] { return box.geometry().topLeft() == put; });
        for (int again = 0; again < 3; ++again) {
            QCoreApplication::postEvent(&box, new QEvent(QEvent::LayoutRequest));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(settledGeometry(box).topLeft(), put) << seen;
        box.close();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The real window system when there is one; the tests skip on any other platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kestrune::testing::runAllTestsWatched();
}
