#include "preview/preview_input_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

struct Recorder {
    int dismissals = 0;
    QList<int> steps;
    PreviewSheetRules::SheetControls controls{false, true, true};

    PreviewInputFilter::Actions actions() {
        return {[this] { return controls; }, [this] { ++dismissals; },
                [this](int step) { steps.append(step); }};
    }
};

bool wheel(QWidget* target, QPoint pixels, Qt::ScrollPhase phase, quint64 timestamp) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), pixels, pixels, Qt::NoButton, Qt::NoModifier, phase,
                      false);
    event.setTimestamp(timestamp);
    return QApplication::sendEvent(target, &event);
}

TEST(PreviewInputFilter, SpaceClosesOnlyBareAndOnlyInItsWindow) {
    QWidget sheet;
    auto* field = new QLineEdit(&sheet);
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    Recorder recorder;
    new PreviewInputFilter(&sheet, recorder.actions());

    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::MetaModifier)}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, modifiers, QStringLiteral(" "));
        QApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(recorder.dismissals, 0);
    field->clear();

    QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(otherField, &elsewhere);
    EXPECT_EQ(recorder.dismissals, 0);
    EXPECT_EQ(otherField->text(), QStringLiteral(" "));

    QKeyEvent bare(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(field, &bare);
    EXPECT_EQ(recorder.dismissals, 1);
    // Consumed: the field never typed it.
    EXPECT_EQ(field->text(), QString());

    // While saving, Space is still taken but closes nothing.
    recorder.controls.isSaving = true;
    QKeyEvent saving(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(field, &saving);
    EXPECT_EQ(recorder.dismissals, 1);
    EXPECT_EQ(field->text(), QString());
}

TEST(PreviewInputFilter, NewActionsApplyToLaterEvents) {
    QWidget sheet;
    Recorder first;
    Recorder second;
    auto* filter = new PreviewInputFilter(&sheet, first.actions());
    filter->setActions(second.actions());
    QKeyEvent bare(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &bare);
    EXPECT_EQ(first.dismissals, 0);
    EXPECT_EQ(second.dismissals, 1);
}

TEST(PreviewInputFilter, ArrowsStepOnlyTowardAnExistingFile) {
    QWidget sheet;
    Recorder recorder;
    recorder.controls = {false, false, true};
    new PreviewInputFilter(&sheet, recorder.actions());
    for (const int key : {Qt::Key_Left, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&sheet, &press);
    }
    EXPECT_EQ(recorder.steps, QList<int>{1});
}

TEST(PreviewInputFilter, TouchpadSwipeStepsOncePerGesture) {
    QWidget sheet;
    QWidget other;
    Recorder recorder;
    new PreviewInputFilter(&sheet, recorder.actions());

    // One gesture with phases: many events, one step.
    wheel(&sheet, QPoint(-50, 0), Qt::ScrollBegin, 1000);
    for (int i = 0; i < 6; ++i)
        wheel(&sheet, QPoint(-50, 0), Qt::ScrollUpdate, 1010 + i);
    wheel(&sheet, QPoint(0, 0), Qt::ScrollEnd, 1100);
    EXPECT_EQ(recorder.steps, QList<int>{1});

    // Without phases a pause separates gestures; the other way steps back.
    wheel(&sheet, QPoint(60, 0), Qt::NoScrollPhase, 5000);
    wheel(&sheet, QPoint(60, 0), Qt::NoScrollPhase, 5010);
    wheel(&sheet, QPoint(60, 0), Qt::NoScrollPhase, 5020);
    EXPECT_EQ(recorder.steps, (QList<int>{1, -1}));

    // Vertical scrolling, a mouse wheel (no pixels) and another window never step.
    wheel(&sheet, QPoint(-10, 400), Qt::NoScrollPhase, 9000);
    wheel(&other, QPoint(-400, 0), Qt::NoScrollPhase, 12000);
    QWheelEvent mouse(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(-480, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    mouse.setTimestamp(15000);
    QApplication::sendEvent(&sheet, &mouse);
    EXPECT_EQ(recorder.steps, (QList<int>{1, -1}));

    // While saving the swipe does nothing.
    recorder.controls.isSaving = true;
    wheel(&sheet, QPoint(-400, 0), Qt::NoScrollPhase, 20000);
    EXPECT_EQ(recorder.steps, (QList<int>{1, -1}));
}

} // namespace
