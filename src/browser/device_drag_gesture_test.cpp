/*
 * Drives the gesture with mouse and key events sent to a plain widget and logs the begin, cancel,
 * started, drag and ended calls by name, so a test checks their order as one list. The fixture
 * plays the copying controller: `begin` sets `copying`, and `complete()` supplies the copies and
 * fires the observer that the gesture registered. Events must then be processed, because the
 * gesture starts the system drag from a zero timer. `runDrag` is replaced, so no QDrag with its
 * nested event loop runs.
 */
#include "browser/device_drag_gesture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

MTPObject deviceFile(quint32 id, const char* name) {
    MTPObject object;
    object.id = id;
    object.storageID = 1;
    object.name = QString::fromUtf8(name);
    return object;
}

// A surface with one object under its left half, and a drag controller played by the test: it
// begins when told to, and its copies appear when the test says they are complete.
class GestureOnSurface : public ::testing::Test {
protected:
    void SetUp() override {
        surface.resize(200, 100);
        DeviceDragServices services;
        // `copying` has to be set before this returns: after a successful begin the gesture calls
        // followDrag at once, and with no copies and isCopying false it would go straight to
        // refused.
        services.begin = [this](const QList<MTPObject>& objects) {
            calls.append(QStringLiteral("begin"));
            begun = objects;
            copying = admits;
            return admits;
        };
        services.cancel = [this] {
            calls.append(QStringLiteral("cancel"));
            copying = false;
        };
        services.started = [this] { calls.append(QStringLiteral("started")); };
        services.ended = [this] { calls.append(QStringLiteral("ended")); };
        services.isCopying = [this] { return copying; };
        services.copies = [this] { return copies; };
        services.observe = [this](QObject*, std::function<void()> changed) { notify = std::move(changed); };
        // The callback owns the data, so it deletes it once the URLs are read.
        services.runDrag = [this](QMimeData* data, QObject* source) {
            calls.append(QStringLiteral("drag"));
            dropped = data->urls();
            EXPECT_EQ(source, &surface);
            delete data;
        };
        // The surface is the gesture's parent and deletes it; the raw pointer needs no delete.
        gesture = new DeviceDragGesture(
            &surface, services,
            [](const QPoint& point) -> std::optional<MTPObject> {
                if (point.x() < 100)
                    return deviceFile(7, "photo.jpg");
                return std::nullopt;
            },
            [](const MTPObject& pressed) {
                return QList<MTPObject>{pressed, deviceFile(8, "clip.mp4")};
            });
    }

    // Sends the event as the window system would deliver it to the surface, through the
    // application (so application-wide filters see it).
    void mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
        // A move names no button of its own; the held ones travel in `buttons`, where the gesture
        // looks to see that the left one is still down.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, surface.mapToGlobal(point), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&surface, &event);
    }
    void press(QPoint point) { mouse(QEvent::MouseButtonPress, point, Qt::LeftButton); }
    void move(QPoint point) { mouse(QEvent::MouseMove, point, Qt::LeftButton); }
    void release(QPoint point) { mouse(QEvent::MouseButtonRelease, point, Qt::NoButton); }
    void escape() {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&surface, &event);
    }
    // The copies are complete: the controller says so.
    void complete() {
        // Both values change before the notification, since followDrag reads the copies as soon as
        // it is called.
        copying = false;
        copies = {QUrl::fromLocalFile(QStringLiteral("/copies/photo.jpg"))};
        notify();
        QApplication::processEvents();
    }
    // Just past the threshold along one axis: with a drag distance of 10 this is 12, and the
    // gesture begins at 10 or more.
    int far() const { return QGuiApplication::styleHints()->startDragDistance() + 2; }

    QWidget surface;
    DeviceDragGesture* gesture = nullptr;
    bool admits = true;
    bool copying = false;
    QList<QUrl> copies;
    std::function<void()> notify;
    QStringList calls;
    QList<MTPObject> begun;
    QList<QUrl> dropped;
};

TEST_F(GestureOnSurface, APressAndAMoveCopyTheItemsThenTheSystemDragOffersTheCopies) {
    press({20, 20});
    move({21, 20});
    EXPECT_TRUE(calls.isEmpty()) << "a move shorter than the drag distance is a click";
    move({20 + far(), 20});
    EXPECT_EQ(calls, QStringList{"begin"});
    EXPECT_EQ(begun.size(), 2) << "the items chosen at the press";
    EXPECT_TRUE(gesture->isWaiting());
    EXPECT_TRUE(notify);
    // Still copying and no copies yet, so the notification leaves the gesture waiting.
    notify();
    QApplication::processEvents();
    EXPECT_EQ(calls, QStringList{"begin"}) << "no drag before the copies are complete";

    complete();
    EXPECT_EQ(calls, (QStringList{"begin", "started", "drag", "ended"}));
    EXPECT_EQ(dropped, copies);
    EXPECT_FALSE(gesture->isWaiting());
}

TEST_F(GestureOnSurface, EndingThePressBeforeTheCopiesAreCompleteCancels) {
    struct Case {
        const char* title;
        std::function<void()> end;
    };
    const QList<Case> cases{
        {"the button comes up",
         [this] {
             release({80, 20});
         }},
        {"Escape", [this] { escape(); }},
    };
    // The release leaves the gesture idle and Escape leaves it refused. In both states followDrag
    // returns at once, and the later move and release add no call.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.title);
        calls.clear();
        // The previous case left a URL here; followDrag would find it right after begin and
        // schedule the drag before `complete()`.
        copies.clear();
        press({20, 20});
        move({20 + far(), 20});
        each.end();
        EXPECT_FALSE(gesture->isWaiting());
        // Copies that complete late start nothing; further moves of this press do nothing either.
        complete();
        move({40 + far(), 20});
        release({40 + far(), 20});
        EXPECT_EQ(calls, (QStringList{"begin", "cancel"}));
    }
}

TEST_F(GestureOnSurface, ARefusedDragOrAPressBesideTheObjectsStartsNothing) {
    admits = false;
    press({20, 20});
    move({20 + far(), 20});
    EXPECT_FALSE(gesture->isWaiting());
    // A refused gesture swallows further moves until the release, so begin is not asked twice.
    move({40 + far(), 20});
    release({40 + far(), 20});
    EXPECT_EQ(calls, QStringList{"begin"});

    admits = true;
    calls.clear();
    // At x = 150 there is no object, so the gesture stays idle however far the pointer moves.
    press({150, 20});
    move({150 - far(), 20});
    release({150 - far(), 20});
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(GestureOnSurface, AFailedCopyEndsTheWaitWithoutADrag) {
    press({20, 20});
    move({20 + far(), 20});
    // Copying stopped without copies: followDrag turns waiting into refused, and the release then
    // has no wait left to cancel.
    copying = false;
    notify();
    QApplication::processEvents();
    EXPECT_FALSE(gesture->isWaiting());
    release({20 + far(), 20});
    EXPECT_EQ(calls, QStringList{"begin"});
}

} // namespace
