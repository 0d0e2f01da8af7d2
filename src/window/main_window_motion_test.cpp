// The main window's motion: the detail page, the status cards, the sidebar and its sections, on a
// frozen animation clock.
#include "window/testing/main_root_view_fixture.h"

#include <QAnimationDriver>
#include <QMouseEvent>
#include <QSplitter>

namespace kestrune::window_testing {
namespace {

// Drives Qt's animations with an elapsed time that stays at zero, so a running animation gets no
// time of its own, however long the event loop takes. The tests move each animation by hand
// instead, to a chosen fraction of its duration, and read opacity, offset and height there.
// Starting values are therefore exact, and a motion left alone stays at its start until the test
// ends it.
class FrozenAnimationClock : public QAnimationDriver {
public:
    qint64 elapsed() const override { return 0; }
};

// Adds two hand-moved clocks to the window fixture: one for animations, which stands still, and
// one for notices, which moves only when advanced. A test that needs a notice to expire advances
// `notices`, and one that needs a motion to progress calls `jump` or `finishMotion`. Neither clock
// affects the other.
class MainRootMotionTest : public MainRootViewTest {
protected:
    // Both clocks go in before the base class sets up, so that whatever it builds or starts
    // already uses them. The pause is handed over through the console options, which have to be
    // filled in by then.
    void SetUp() override {
        clock.install();
        consoleOptions.model.pause = notices.pause();
        MainRootViewTest::SetUp();
    }

    // Runs in the reverse order of SetUp. The animation clock stays installed until the base class
    // has torn down, and moving the notice clock an hour on lets waits still pending there run
    // out. The driver is uninstalled last, because it serves every animation of the thread and the
    // next test installs its own.
    void TearDown() override {
        MainRootViewTest::TearDown();
        notices.advance(std::chrono::hours{1});
        clock.uninstall();
    }

    // Pictures of views that left, still on screen, under `host`.
    QList<LeavingSnapshot*> snapshotsIn(const QWidget* host) const {
        QList<LeavingSnapshot*> shown;
        // The search goes through the whole view, but only pictures placed directly in `host`
        // count. Page pictures lie in the detail column and card or sidebar pictures in the view
        // itself, so a test of one kind doesn't count the other. `isVisible` also needs every
        // ancestor to be shown.
        for (LeavingSnapshot* snapshot : view->findChildren<LeavingSnapshot*>())
            if (snapshot->isVisible() && snapshot->parentWidget() == host)
                shown.append(snapshot);
        return shown;
    }

    // Sets the time, not the eased progress: 0.5 of a 180 ms motion is 90 ms, and the value there
    // depends on the easing curve. A fraction of 1.0 reaches the end, which stops the animation
    // and lets its finished handling run. Several tests still read the picture after that, so it
    // may not be deleted within this call.
    static void jump(QVariantAnimation* animation, qreal fraction) {
        animation->setCurrentTime(qRound(animation->duration() * fraction));
    }

    // Each call makes a new id, so dismissing by id removes just that warning even when two have
    // the same title. The title is what tells warnings apart for a reader of the test.
    static ReliabilityWarning warning(const char* title) {
        ReliabilityWarning made;
        made.id = QUuid::createUuid();
        made.kind = ReliabilityWarning::Kind::identicalSkipped;
        made.title = QString::fromLatin1(title);
        made.message = QStringLiteral("Details.");
        return made;
    }

    FrozenAnimationClock clock;
    // A notice's lifetime passes only when the test moves this clock.
    testing::ManualClock notices;
};

// The steps share one view and must run in this order: the second can only disconnect because the
// first connected. Each step is checked at its start, halfway and at its end.
TEST_F(MainRootMotionTest, TheDetailPageRisesIntoPlaceWhileTheOldOneLeavesUpwardsOrBothOnlyFade) {
    // `arriving` is a function and not a pointer because the page is looked up only after `change`
    // has run. The offsets are in widget coordinates, where y grows downwards: (0, 6) starts 6
    // below the resting place and (0, -4) ends 4 above it.
    struct Step {
        const char* name;
        bool reduce;
        std::function<void()> change;
        std::function<QWidget*()> arriving;
        QPointF entersFrom;
        QPointF leavesTo;
    };
    const Step steps[] = {
        {"connected: the browser arrives", false, [&] { connectAndOpen(); },
         [&] { return view->browserView(); }, QPointF(0, 6), QPointF(0, -4)},
        {"disconnected with reduced motion: a plain fade", true,
         [&] {
             // Disconnecting takes effect over later turns of the event loop, hence the wait for
             // the route. An ASSERT in a lambda leaves only the lambda, so a timeout here doesn't
             // end the test by itself; the check of the detail page after the step does.
             console->controller->disconnect(false);
             ASSERT_TRUE(pumpUntil([&] { return view->route() == DetailRoute::connection; }));
         },
         [&] { return view->connectionView(); }, QPointF(), QPointF()},
    };
    // The pages are children of the detail column, and the pictures of pages that left are looked
    // for there too. The pointer is taken once, since the column stays while its pages change.
    QWidget* const detail = view->connectionView()->parentWidget();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Set before the change, because the motion's start is checked right after it and must
        // already be the reduced kind, with no offset at all.
        reduce = step.reduce;
        step.change();
        QWidget* page = step.arriving();
        ASSERT_EQ(view->detailPage(), page);
        EnteringMotion* entering = EnteringMotion::of(page);
        ASSERT_TRUE(entering);
        EXPECT_EQ(page->graphicsEffect(), entering->effect());
        EXPECT_EQ(entering->effect()->offset(), step.entersFrom);
        EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 0.0);
        // Exactly one picture may be there: the page that left. It starts fully opaque while the
        // arriving page starts at zero, so the two cross over.
        const QList<LeavingSnapshot*> leaving = snapshotsIn(detail);
        ASSERT_EQ(leaving.size(), 1);
        EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 1.0);

        // Halfway, only strict bounds are checked, so the easing curve may change without touching
        // this test. For the moving step the arriving page must stand between 0 and 6 below its
        // place, and the leaving one between 0 and 4 above it.
        jump(entering->animation(), 0.5);
        jump(leaving.first()->animation(), 0.5);
        EXPECT_GT(entering->effect()->opacity(), 0.0);
        EXPECT_LT(entering->effect()->opacity(), 1.0);
        EXPECT_GT(leaving.first()->opacity(), 0.0);
        EXPECT_LT(leaving.first()->opacity(), 1.0);
        if (step.reduce) {
            EXPECT_EQ(entering->effect()->offset(), QPointF()) << "nothing slides";
            EXPECT_EQ(leaving.first()->offset(), QPointF());
        } else {
            EXPECT_GT(entering->effect()->offset().y(), 0.0);
            EXPECT_LT(entering->effect()->offset().y(), step.entersFrom.y());
            EXPECT_LT(leaving.first()->offset().y(), 0.0);
            EXPECT_GT(leaving.first()->offset().y(), step.leavesTo.y());
        }

        // Only the leaving picture is taken to its end here, to read its final offset exactly. The
        // page is still halfway in, and `finishMotion` then brings it into place and clears the
        // picture away.
        jump(leaving.first()->animation(), 1.0);
        EXPECT_EQ(leaving.first()->offset(), step.leavesTo);
        finishMotion(*view);
        EXPECT_FALSE(page->graphicsEffect()) << "a page in place is drawn plainly";
        EXPECT_FALSE(EnteringMotion::of(page));
        EXPECT_TRUE(snapshotsIn(detail).isEmpty());
    }
}

TEST_F(MainRootMotionTest, APageThatLeavesMidwayGoesFromWhereItStoodAndEndsPlain) {
    connectAndOpen();
    BrowserView* browserPage = view->browserView();
    EnteringMotion* entering = EnteringMotion::of(browserPage);
    ASSERT_TRUE(entering);
    jump(entering->animation(), 0.3);
    // Both values are read before disconnecting, because the page loses its effect as soon as it
    // leaves. The bounds checked next matter for the search further down: a picture that never
    // moved has opacity 1.0 and so can't be mistaken for this one.
    const qreal opacity = entering->effect()->opacity();
    const QPointF offset = entering->effect()->offset();
    ASSERT_GT(opacity, 0.0);
    ASSERT_LT(opacity, 1.0);

    console->controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return view->route() == DetailRoute::connection; }));
    EXPECT_FALSE(browserPage->graphicsEffect()) << "the page that left keeps no half-drawn look";
    QWidget* const detail = view->connectionView()->parentWidget();
    const QList<LeavingSnapshot*> leaving = snapshotsIn(detail);
    // Searched for rather than taken as the only picture: nothing has ended the motion started by
    // connecting, so the connection page's picture may still be there too. `qFuzzyCompare` is of
    // no use near zero, which the earlier check on the opacity rules out.
    const auto fromBrowser = std::find_if(leaving.cbegin(), leaving.cend(), [&](LeavingSnapshot* snapshot) {
        return qFuzzyCompare(snapshot->opacity(), opacity) && snapshot->offset() == offset;
    });
    EXPECT_NE(fromBrowser, leaving.cend()) << "the browser leaves from its own opacity and place";
    ASSERT_TRUE(EnteringMotion::of(view->connectionView()));
    // The connection page comes in from nothing, although it was itself on its way out a moment
    // ago.
    EXPECT_DOUBLE_EQ(EnteringMotion::of(view->connectionView())->effect()->opacity(), 0.0);

    finishMotion(*view);
    EXPECT_EQ(view->detailPage(), view->connectionView());
    EXPECT_FALSE(view->connectionView()->graphicsEffect());
    EXPECT_TRUE(snapshotsIn(detail).isEmpty());
}

TEST_F(MainRootMotionTest, StatusCardsRiseInAndSinkOutOrOnlyFade) {
    // One warning serves every round, so its id stays the same and `hide` can dismiss what `show`
    // appended. It is shown and dismissed twice with motion and twice with motion reduced.
    ReliabilityWarning shown = warning("Skipped");
    // `card` is called again after each `show`, since a card shown anew need not be the same
    // widget. `offset` is how far below its resting place the card starts and also how far it
    // sinks when it goes.
    struct Card {
        const char* name;
        std::function<void()> show;
        std::function<void()> hide;
        std::function<QWidget*()> card;
        qreal offset;
    };
    TransferEngine& engine = *console->engine;
    // The warning and the transfer panel are taken away by a call, but the notice goes by itself
    // once the manual clock has passed its duration. The transfer panel travels 12, the other two
    // 8.
    const Card cards[] = {
        {"warning", [&] { console->model->appendReliabilityWarning(shown); },
         [&] { console->model->dismissReliabilityWarning(shown.id); },
         [&]() -> QWidget* { return view->warningCards().value(0); }, 8},
        {"transfer panel", [&] { engine.setTransferQueuePresented(true); },
         [&] { engine.setTransferQueuePresented(false); }, [&]() -> QWidget* { return view->transferCard(); },
         12},
        {"notice", [&] { console->model->showNotice(QStringLiteral("Folder created"), NoticeKind::success); },
         [&] { notices.advance(AppModel::noticeDuration); }, [&]() -> QWidget* { return view->noticeCard(); },
         8},
    };
    for (const Card& c : cards) {
        for (const bool reduced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reduced ? ", reduced" : ""));
            reduce = reduced;
            // One value serves both ends of the motion, because a card leaves the way it came:
            // from 8 below up to its place, then back down by 8. The detail pages differ, as they
            // leave upwards. With reduced motion the travel is zero and only the opacity changes.
            const QPointF travel = reduced ? QPointF() : QPointF(0, c.offset);
            c.show();
            QWidget* card = c.card();
            ASSERT_TRUE(card);
            EnteringMotion* entering = EnteringMotion::of(card);
            ASSERT_TRUE(entering);
            EXPECT_EQ(entering->effect()->offset(), travel);
            EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 0.0);

            // Gone before it stood in place: the picture leaves from where the card was.
            jump(entering->animation(), 0.5);
            // Read before hiding, so the picture can be compared with where the card stood at that
            // moment. A picture that started from full opacity or from the resting place would
            // show as a jump.
            const qreal opacity = entering->effect()->opacity();
            const QPointF offset = entering->effect()->offset();
            c.hide();
            const QList<LeavingSnapshot*> leaving = snapshotsIn(view.get());
            ASSERT_EQ(leaving.size(), 1);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), opacity);
            EXPECT_EQ(leaving.first()->offset(), offset);
            // The card itself is hidden at once and only its picture fades. The pointer is still
            // used here, so hiding may not delete the card on the spot.
            EXPECT_FALSE(card->isVisibleTo(view.get()));
            jump(leaving.first()->animation(), 1.0);
            EXPECT_EQ(leaving.first()->offset(), travel);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 0.0);
            finishMotion(*view);
            EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());

            // Shown and left to stand: drawn plainly at the end.
            c.show();
            // The second round lets the entrance finish, which the first one cut off halfway.
            // Hiding the card afterwards and ending that motion leaves the view empty of cards and
            // pictures for the next pass.
            finishMotion(*view);
            EXPECT_FALSE(c.card()->graphicsEffect());
            EXPECT_TRUE(c.card()->isVisibleTo(view.get()));
            c.hide();
            finishMotion(*view);
        }
    }
}

// A notice card that goes while it still rises goes with its motion: replaced by the next notice,
// or gone when its time ran out while the window was hidden (nothing then fades). Nothing of it is
// left to run.
TEST_F(MainRootMotionTest, ANoticeCardThatGoesMidwayTakesItsMotionAlong) {
    console->model->showNotice(QStringLiteral("Folder created"), NoticeKind::success);
    // Guarded pointers turn null when their object is destroyed, which is how this test sees that
    // both the card and its animation are gone.
    QPointer<QWidget> first = view->noticeCard();
    ASSERT_TRUE(first);
    EnteringMotion* entering = EnteringMotion::of(first);
    ASSERT_TRUE(entering);
    jump(entering->animation(), 0.5);
    const QPointer<QVariantAnimation> firstMotion = entering->animation();

    console->model->showNotice(QStringLiteral("Folder renamed"), NoticeKind::success);
    // No event loop runs between the new notice and these checks, so the replaced card and its
    // animation must be destroyed within `showNotice` itself, not by a deferred delete.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(firstMotion.isNull());
    const QPointer<QWidget> second = view->noticeCard();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->accessibleName(), QStringLiteral("Folder renamed"));
    EXPECT_FALSE(second->graphicsEffect()) << "another text in the card that stands";
    notices.advance(AppModel::noticeDuration);
    ASSERT_FALSE(view->noticeCard());
    // Ends the fade of the second notice, so that the third one starts with no picture or motion
    // left over from it.
    finishMotion(*view);

    // Gone while the window is hidden and its card still rises.
    console->model->showNotice(QStringLiteral("Folder moved"), NoticeKind::success);
    QPointer<QWidget> third = view->noticeCard();
    ASSERT_TRUE(third);
    entering = EnteringMotion::of(third);
    ASSERT_TRUE(entering);
    jump(entering->animation(), 0.5);
    const QPointer<QVariantAnimation> thirdMotion = entering->animation();
    // The window is hidden before the time runs out, and that order is the case under test: the
    // card expires while nobody can see it, with its entrance still at half its time.
    view->hide();
    notices.advance(AppModel::noticeDuration);
    EXPECT_FALSE(view->noticeCard());
    EXPECT_TRUE(snapshotsIn(view.get()).isEmpty()) << "nothing fades in a hidden window";
    // If the animation is still alive at this point it is moved on, to prove that a further tick
    // does no harm once the card has gone.
    if (thirdMotion)
        jump(thirdMotion, 0.75);
    // Deferred deletes wait for control to return to the event loop, so they are delivered
    // explicitly here. Without this the two pointers could still be set although the deletion is
    // already on its way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(third.isNull());
    EXPECT_TRUE(thirdMotion.isNull());
    // Shown again, the window must not bring back the card that expired or a picture of it.
    view->show();
    finishMotion(*view);
    EXPECT_FALSE(view->noticeCard());
    EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());
}

// Two cards are shown at a time, the newest ones, with the older first. With First, Second and
// Third appended, the cards are Second and Third. Dismissing Third gives First and Second, so
// Second moves from index 0 to index 1 but must remain the same widget.
TEST_F(MainRootMotionTest, OnlyTheWarningThatJoinsOrLeavesTheShownTwoMoves) {
    const ReliabilityWarning first = warning("First");
    const ReliabilityWarning second = warning("Second");
    const ReliabilityWarning third = warning("Third");
    for (const ReliabilityWarning& each : {first, second, third})
        console->model->appendReliabilityWarning(each);
    // Ends the entrances of the three warnings, so that any motion found later was caused by the
    // dismissal.
    finishMotion(*view);
    QList<ReliabilityWarningCard*> cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    ReliabilityWarningCard* secondCard = cards.at(0);

    console->model->dismissReliabilityWarning(third.id);
    cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().id, first.id);
    EXPECT_TRUE(EnteringMotion::of(cards.at(0))) << "the older warning comes back into view";
    EXPECT_EQ(cards.at(1), secondCard) << "the one that stays is the same card";
    EXPECT_FALSE(EnteringMotion::of(cards.at(1)));
    EXPECT_EQ(snapshotsIn(view.get()).size(), 1) << "the dismissed one leaves";
    finishMotion(*view);
    EXPECT_FALSE(cards.at(0)->graphicsEffect());
}

// Each pass toggles the sidebar an even number of times, four with motion and two without, so it
// ends shown and the next pass can start from there.
TEST_F(MainRootMotionTest, TheSidebarSlidesAwayAndBackOrChangesAtOnce) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "moving");
        reduce = reduced;
        ASSERT_TRUE(view->sidebar());
        // Read while the sidebar is still there. The picture must travel by this whole width to
        // the left to be out of sight.
        const int width = view->sidebar()->width();
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        EXPECT_FALSE(view->sidebar());
        QList<LeavingSnapshot*> leaving = snapshotsIn(view.get());
        if (reduced) {
            EXPECT_TRUE(leaving.isEmpty());
        } else {
            ASSERT_EQ(leaving.size(), 1);
            jump(leaving.first()->animation(), 0.5);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 1.0) << "it slides, it does not fade";
            EXPECT_LT(leaving.first()->offset().x(), 0.0);
            jump(leaving.first()->animation(), 1.0);
            EXPECT_EQ(leaving.first()->offset(), QPointF(-width, 0));
        }
        finishMotion(*view);

        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        ASSERT_TRUE(view->sidebar());
        EnteringMotion* entering = EnteringMotion::of(view->sidebar());
        if (reduced) {
            EXPECT_FALSE(entering);
            EXPECT_FALSE(view->sidebar()->graphicsEffect());
            continue;
        }
        ASSERT_TRUE(entering);
        // The sidebar comes back at its ideal width and so starts that far to the left. Its
        // opacity is 1.0 from the start, because it slides in without fading.
        EXPECT_EQ(entering->effect()->offset(), QPointF(-MainWindowRules::sidebarIdealWidth, 0));
        EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 1.0);

        // Hidden again midway, then shown: it ends in place, drawn plainly.
        jump(entering->animation(), 0.5);
        // The picture of a sidebar hidden halfway through its entrance has to start from this
        // offset. Starting it from zero would make the sidebar jump to its place before it slid
        // away.
        const QPointF halfway = entering->effect()->offset();
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        leaving = snapshotsIn(view.get());
        ASSERT_EQ(leaving.size(), 1);
        EXPECT_EQ(leaving.first()->offset(), halfway);
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        finishMotion(*view);
        ASSERT_TRUE(view->sidebar());
        EXPECT_FALSE(view->sidebar()->graphicsEffect());
        EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());
    }
}

// Hidden and shown again soon after: at once, 50 and 150 ms into the 180 ms the picture of the one
// that went slides for, and once it is gone. The sidebar had been widened by its divider, so the
// picture is wider than the sidebar that comes back (at its ideal width). Nothing of the old one
// stays drawn over the detail column, which stands right beside the new sidebar; the new one comes
// in from where the picture stood (from its own width at most), and stands in place at the end.
TEST_F(MainRootMotionTest, TheSidebarShownAgainSoonAfterItWentLeavesNothingOverTheDetailColumn) {
    QWidget* const detail = view->detailPage()->parentWidget();
    const int ideal = MainWindowRules::sidebarIdealWidth;
    for (const int interval : {0, 50, 150, 300}) {
        SCOPED_TRACE(::testing::Message() << interval << " ms");
        finishMotion(*view);
        ASSERT_TRUE(view->sidebar());
        auto* split = qobject_cast<QSplitter*>(view->sidebar()->parentWidget());
        ASSERT_TRUE(split);
        // The two sizes add up to the splitter's width less one, which leaves a pixel for the
        // handle. The following check makes sure the splitter really gave the sidebar the extra
        // 10, since all the later numbers rest on that.
        split->setSizes({ideal + 10, split->width() - ideal - 11});
        QCoreApplication::processEvents();
        // Keeps the old sidebar's place in view coordinates, because its picture is drawn there,
        // moved by its offset, after the sidebar itself has gone.
        const QRect widened(view->sidebar()->mapTo(view.get(), QPoint()), view->sidebar()->size());
        ASSERT_EQ(widened.width(), ideal + 10);

        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        ASSERT_FALSE(view->sidebar());
        QList<LeavingSnapshot*> leaving = snapshotsIn(view.get());
        ASSERT_EQ(leaving.size(), 1);
        // Guarded, because a picture that has reached its end may be deleted while events are
        // processed.
        const QPointer<LeavingSnapshot> picture = leaving.first();
        // Turns milliseconds into a fraction: 50 of 180 is about 0.28, and 300 is capped at 1.0.
        // The conversion to `qreal` is needed, as dividing the integers would give 0 for 50 and
        // 150.
        jump(picture->animation(), std::min(1.0, interval / qreal(WindowMotion::easeOutMilliseconds)));
        QCoreApplication::processEvents();
        // Where the picture stands; gone, it stood out of sight.
        const qreal stood = picture ? picture->offset().x() : -qreal(ideal);

        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        ASSERT_TRUE(view->sidebar());
        QCoreApplication::processEvents();
        const int detailLeft = detail->mapTo(view.get(), QPoint()).x();
        for (const LeavingSnapshot* each : snapshotsIn(view.get())) {
            // `QRect::right` is the last pixel inside, not the one after it, so the picture is
            // clear of the detail column when this is less than the column's left edge. For
            // example, a right edge at 209 and a column starting at 201 overlap by 209 - 201 + 1 =
            // 9 pixels.
            const int drawnRight = widened.right() + qRound(each->offset().x());
            EXPECT_LT(drawnRight, detailLeft)
                << "the old sidebar is drawn " << drawnRight - detailLeft + 1 << " px over the detail column";
        }
        EnteringMotion* entering = EnteringMotion::of(view->sidebar());
        ASSERT_TRUE(entering);
        // The new sidebar takes over where the picture stood, but never from further left than its
        // own width. A picture 10 wider that slid all the way out stands at -(ideal + 10), and the
        // limit makes that -ideal, the same value as when the picture is already gone.
        EXPECT_DOUBLE_EQ(entering->effect()->offset().x(), std::max(-qreal(ideal), stood))
            << "the sidebar jumped";

        finishMotion(*view);
        ASSERT_TRUE(view->sidebar());
        EXPECT_FALSE(view->sidebar()->graphicsEffect());
        EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());
        // The width set through `setSizes` isn't kept. That call doesn't emit `splitterMoved`,
        // unlike a drag of the handle, so the sidebar returns at its ideal width.
        EXPECT_EQ(view->sidebar()->width(), ideal);
        EXPECT_EQ(detail->mapTo(view.get(), QPoint()).x(),
                  view->sidebar()->mapTo(view.get(), QPoint()).x() + ideal + split->handleWidth());
    }
}

// A sidebar the user widened or narrowed by its divider comes back as wide when it is shown again,
// within what the text size allows.
TEST_F(MainRootMotionTest, TheSidebarComesBackAsWideAsTheUserDraggedIt) {
    finishMotion(*view);
    ASSERT_TRUE(view->sidebar());
    auto* split = qobject_cast<QSplitter*>(view->sidebar()->parentWidget());
    ASSERT_TRUE(split);
    QSplitterHandle* handle = split->handle(1);
    ASSERT_TRUE(handle);
    const int before = view->sidebar()->width();
    // Sends real mouse events to the handle instead of calling `setSizes`, so the splitter treats
    // the change as made by the user. The release carries no held buttons, as Qt reports the state
    // after the event.
    const auto drag = [&](int by) {
        const QPoint grip = handle->rect().center();
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        send(QEvent::MouseMove, grip + QPoint(by, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, grip + QPoint(by, 0), Qt::NoButton);
        QCoreApplication::processEvents();
    };
    // Both motions are run to their end, so the width read afterwards is that of a sidebar at rest
    // and not of one still coming in.
    const auto hideAndShow = [&] {
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        finishMotion(*view);
        ASSERT_FALSE(view->sidebar());
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        finishMotion(*view);
        ASSERT_TRUE(view->sidebar());
    };
    // The second drag starts from the width the first one left. From 200, say, the widths would be
    // 240 and then 190, so neither equals `before` and the check that the divider moved holds for
    // both.
    for (const int by : {40, -50}) {
        SCOPED_TRACE(::testing::Message() << "dragged by " << by << " px");
        drag(by);
        const int dragged = view->sidebar()->width();
        ASSERT_NE(dragged, before) << "the drag did not move the divider";
        hideAndShow();
        EXPECT_EQ(view->sidebar()->width(), dragged);
        EXPECT_EQ(view->detailPage()->parentWidget()->mapTo(view.get(), QPoint()).x(),
                  view->sidebar()->mapTo(view.get(), QPoint()).x() + dragged + split->handleWidth());
    }
}

// The sidebar's own motion: sections and the action area opening and closing in place.
class SidebarMotionTest : public MainRootMotionTest {
protected:
    // Connected on the SD card with its root as a favourite, so both sections are shown.
    SidebarView& connectedSidebar() {
        connectAndOpen();
        commands->toggleCurrentFavorite();
        finishMotion(*view);
        settleLayout();
        SidebarView* sidebar = view->sidebar();
        // An EXPECT, since ASSERT needs a function that returns nothing and this one returns a
        // reference. The motion and the layouts are brought to rest first, so that the tests can
        // measure heights right away.
        EXPECT_TRUE(sidebar);
        EXPECT_TRUE(sidebar->favoritesHeader()->isVisibleTo(sidebar));
        return *sidebar;
    }

    // Layouts follow a panel's height over the next turns of the event loop, one level a turn.
    static void settleLayout() {
        // A height change passes up one nested layout per turn, so a single turn would leave the
        // outer ones at their old size. Deeper nesting needs more turns.
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
    }
};

TEST_F(SidebarMotionTest, ASectionFoldsInPlaceTurnsBackMidwayAndEndsPlain) {
    SidebarView& sidebar = connectedSidebar();
    struct Section {
        const char* name;
        SidebarSectionHeader* header;
        RevealPanel* panel;
    };
    const Section sections[] = {
        {"favorites", sidebar.favoritesHeader(), sidebar.favoritesPanel()},
        {"storages", sidebar.storagesHeader(), sidebar.storagesPanel()},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.name);
        RevealPanel& panel = *section.panel;
        // Measured while the section is open and at rest. It is the height the panel must return
        // to after being turned back midway.
        const int fullHeight = panel.height();
        ASSERT_GT(fullHeight, 0);
        section.header->click();
        EXPECT_FALSE(section.header->isExpanded());
        EXPECT_EQ(section.header->accessibleDescription(), "Collapsed") << "told at once, not at the end";
        ASSERT_TRUE(panel.animation());
        EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarSectionMilliseconds);

        // The jump changes the openness at once, but heights follow only after the layouts have
        // settled, so both are needed before measuring.
        jump(panel.animation(), 0.5);
        settleLayout();
        // Openness runs from 1 down to 0 while closing. On an ease-out more than half the way is
        // done at half the time, so the value is already below 0.5.
        const qreal midway = panel.openness();
        EXPECT_GT(midway, 0.0);
        EXPECT_LT(midway, 0.5) << "ease-out: past half the way at half the time";
        EXPECT_GT(panel.height(), 0);
        EXPECT_LT(panel.height(), fullHeight);
        EXPECT_EQ(panel.content()->y(), 0) << "the rows stand where they are and fade";
        EXPECT_EQ(panel.contentOffset(), QPointF());
        EXPECT_GT(panel.contentOpacity(), 0.0);
        EXPECT_LT(panel.contentOpacity(), 1.0);
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), midway);
        EXPECT_TRUE(panel.content()->testAttribute(Qt::WA_TransparentForMouseEvents))
            << "rows on their way out take no clicks";

        // Opened again midway: on from where it stood, to a plain open section.
        const qreal opacity = panel.contentOpacity();
        // Clicking midway must turn the motion round, not restart it. Openness and opacity are
        // compared before any time passes, so a jump to either end would be caught here.
        section.header->click();
        EXPECT_DOUBLE_EQ(panel.openness(), midway);
        EXPECT_DOUBLE_EQ(panel.contentOpacity(), opacity);
        finishMotion(*view);
        settleLayout();
        EXPECT_TRUE(panel.isVisibleTo(&sidebar));
        EXPECT_DOUBLE_EQ(panel.openness(), 1.0);
        EXPECT_EQ(panel.height(), fullHeight);
        EXPECT_FALSE(panel.content()->graphicsEffect());
        EXPECT_FALSE(panel.content()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), 1.0);
        EXPECT_EQ(section.header->accessibleDescription(), "Expanded");

        // Closed to the end: out of the layout, the chevron pointing right.
        section.header->click();
        // At the end the panel is hidden and has no animation any more. The last click opens the
        // section again, so each section is left as it was found.
        finishMotion(*view);
        EXPECT_FALSE(panel.isVisibleTo(&sidebar));
        EXPECT_FALSE(panel.animation());
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), 0.0);
        section.header->click();
        finishMotion(*view);
        EXPECT_TRUE(panel.isVisibleTo(&sidebar));
    }
}

// The action area has separate durations and curves for opening and closing, where a section uses
// one duration. It also moves its content: held at the bottom edge while the panel grows, and
// shifted down as it closes.
TEST_F(SidebarMotionTest, TheActionAreaRisesOnTheEaseOutAndSinksOnTheEaseIn) {
    SidebarView& sidebar = connectedSidebar();
    RevealPanel& panel = *sidebar.actionsPanel();
    ASSERT_FALSE(panel.isVisibleTo(&sidebar)) << "closed when the sidebar appears";

    sidebar.moreActionsButton()->click();
    EXPECT_TRUE(sidebar.isActionsExpanded());
    EXPECT_EQ(sidebar.moreActionsButton()->accessibleDescription(), "Expanded");
    ASSERT_TRUE(panel.animation());
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsOpeningMilliseconds);
    EXPECT_DOUBLE_EQ(panel.contentOpacity(), 0.0);
    jump(panel.animation(), 0.5);
    settleLayout();
    EXPECT_GT(panel.openness(), 0.5) << "ease-out";
    EXPECT_GT(panel.height(), 0);
    // The content keeps its full height while the panel is still short, so its top lies above the
    // panel. With content 120 high in a panel of 80, y is -40 and the bottom is at 79, the panel's
    // last row.
    EXPECT_EQ(panel.content()->geometry().bottom(), panel.height() - 1)
        << "held at the bottom edge, it rises from behind its button";
    EXPECT_LT(panel.content()->y(), 0);
    EXPECT_GT(panel.contentOpacity(), 0.0);
    EXPECT_LT(panel.contentOpacity(), 1.0);
    finishMotion(*view);
    settleLayout();
    EXPECT_TRUE(sidebar.disconnectButton()->isVisibleTo(&sidebar));
    EXPECT_EQ(panel.content()->y(), 0);
    EXPECT_EQ(panel.height(), panel.content()->height());
    EXPECT_FALSE(panel.content()->graphicsEffect());

    sidebar.moreActionsButton()->click();
    EXPECT_EQ(sidebar.moreActionsButton()->accessibleDescription(), "Collapsed");
    ASSERT_TRUE(panel.animation());
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsClosingMilliseconds);
    jump(panel.animation(), 0.5);
    // Openness falls from 1 while closing, so on an ease-in more than half of it is left at half
    // the time. This is the opposite of the check for a folding section.
    EXPECT_GT(panel.openness(), 0.5) << "ease-in: slow to start";
    EXPECT_GT(panel.contentOffset().y(), 0.0);
    EXPECT_LT(panel.contentOffset().y(), 8.0);
    // Stops just short of the end, because at the end the panel has no animation and is out of the
    // layout, and there would be no sunk position left to turn back from.
    jump(panel.animation(), 0.99);
    EXPECT_NEAR(panel.contentOffset().y(), 8.0, 0.5) << "it sinks 8 pt";
    EXPECT_LT(panel.contentOpacity(), 0.1);

    // Opened again just before it was gone: it rises from where it stood.
    const QPointF sunk = panel.contentOffset();
    // Reversing switches to the opening duration but keeps the sunk offset, so the content rises
    // from about 8 and does not start again from the clipped position of a fresh opening.
    sidebar.moreActionsButton()->click();
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsOpeningMilliseconds);
    EXPECT_EQ(panel.contentOffset(), sunk);
    jump(panel.animation(), 0.5);
    EXPECT_GT(panel.contentOffset().y(), 0.0);
    EXPECT_LT(panel.contentOffset().y(), sunk.y());
    finishMotion(*view);
    EXPECT_DOUBLE_EQ(panel.openness(), 1.0);
    EXPECT_EQ(panel.contentOffset(), QPointF());
    EXPECT_TRUE(sidebar.disconnectButton()->isVisibleTo(&sidebar));
}

TEST_F(SidebarMotionTest, UnderReducedMotionNothingInTheSidebarMoves) {
    // Set before connecting, so the sidebar is under reduced motion from the first section it
    // shows.
    reduce = true;
    SidebarView& sidebar = connectedSidebar();
    struct Toggle {
        const char* name;
        QAbstractButton* button;
        RevealPanel* panel;
        bool startsOpen;
    };
    const Toggle toggles[] = {
        {"favorites", sidebar.favoritesHeader(), sidebar.favoritesPanel(), true},
        {"storages", sidebar.storagesHeader(), sidebar.storagesPanel(), true},
        {"actions", sidebar.moreActionsButton(), sidebar.actionsPanel(), false},
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.name);
        // The state expected after each click, starting with the opposite of the initial one:
        // closed then open for the sections, open then closed for the actions. Two clicks put each
        // toggle back, which is why the favourites chevron is at 1.0 afterwards.
        for (const bool open : {!toggle.startsOpen, toggle.startsOpen}) {
            toggle.button->click();
            EXPECT_FALSE(toggle.panel->animation());
            EXPECT_FALSE(toggle.panel->content()->graphicsEffect());
            EXPECT_EQ(toggle.panel->isVisibleTo(&sidebar), open);
            EXPECT_DOUBLE_EQ(toggle.panel->openness(), open ? 1.0 : 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(sidebar.favoritesHeader()->chevronTurn(), 1.0);

    // The header's hover highlight comes and goes at once.
    SidebarSectionHeader& header = *sidebar.storagesHeader();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&header, &enter);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 1.0);
    // No animation object may exist at all, not merely none running, because the highlight is set
    // directly when motion is reduced.
    EXPECT_TRUE(header.findChildren<QVariantAnimation*>().isEmpty());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&header, &leave);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 0.0);
}

TEST_F(SidebarMotionTest, AHeadersHoverFadesInAndLeavesFromWhereItStood) {
    SidebarView& sidebar = connectedSidebar();
    SidebarSectionHeader& header = *sidebar.storagesHeader();
    // Only a running animation counts, since a stopped one may still be a child of the header.
    // Entering and leaving may thus use the same animation object or two different ones.
    const auto running = [&] {
        QVariantAnimation* found = nullptr;
        for (QVariantAnimation* animation : header.findChildren<QVariantAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                found = animation;
        return found;
    };
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&header, &enter);
    QVariantAnimation* in = running();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->duration(), WindowMotion::sidebarSectionMilliseconds);
    jump(in, 0.5);
    const qreal halfway = header.hoverStrength();
    EXPECT_GT(halfway, 0.5);
    EXPECT_LT(halfway, 1.0);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&header, &leave);
    QVariantAnimation* out = running();
    ASSERT_TRUE(out);
    // Compared before the fade-out gets any time, so the strength has to start from the value
    // reached on the way in.
    EXPECT_DOUBLE_EQ(header.hoverStrength(), halfway) << "no jump to full before fading out";
    jump(out, 1.0);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 0.0);
}

// Covers the space a removed row leaves behind: with motion it closes step by step and pulls up
// everything below, and with reduced motion it is gone at once. Both ways must end at the same
// heights.
TEST_F(SidebarMotionTest, ARemovedFavoritesRoomClosesAndTheSectionFollowsItUnlessMotionIsReduced) {
    SidebarView& sidebar = connectedSidebar();
    const auto saves = std::find_if(browser->state().objects.cbegin(), browser->state().objects.cend(),
                                    [](const MTPObject& object) { return object.name == "Saves"; });
    ASSERT_NE(saves, browser->state().objects.cend());
    commands->open(*saves);
    // The favourite command acts on the folder that is open, so the listing has to be idle before
    // it is toggled. The section then holds two rows, the card's root and Saves.
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));
    commands->toggleCurrentFavorite();
    finishMotion(*view);
    settleLayout();
    SidebarFavoritesView& list = *sidebar.favorites();
    RevealPanel& panel = *sidebar.favoritesPanel();
    ASSERT_EQ(list.rows().size(), 2);
    const int twoRows = panel.height();
    const int storagesAt = sidebar.storagesHeader()->y();
    // Works the row's menu without popping it up. `aboutToShow` is emitted by hand, as it would be
    // before the menu opens, so entries prepared at that moment are in place before the search by
    // text.
    const auto removeFirst = [&] {
        QMenu* menu =
            list.rows().first()->findChild<QToolButton*>(QStringLiteral("favoriteMenuButton"))->menu();
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->text() == "Remove Favorite")
                action->trigger();
    };

    removeFirst();
    auto* snapshot = list.findChild<CollapsingSnapshot*>();
    ASSERT_TRUE(snapshot);
    jump(snapshot->animation(), 0.5);
    settleLayout();
    // The removed row is already out of `rows()` while its picture is still closing, so the first
    // row is now the one that stays. Its height is the size the section must shrink to, and
    // halfway the panel lies between that and two rows.
    const int oneRow = list.rows().first()->height();
    EXPECT_LT(panel.height(), twoRows) << "the section closes the room with the row";
    EXPECT_GT(panel.height(), oneRow);
    EXPECT_LT(sidebar.storagesHeader()->y(), storagesAt) << "and what lies below comes up with it";
    finishMotion(*view);
    // Delivers the deferred deletes left by the finished picture before the resting heights are
    // measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settleLayout();
    EXPECT_EQ(panel.height(), oneRow);
    const int restingAt = sidebar.storagesHeader()->y();

    // The card's root again, then out once more with motion reduced: at once.
    commands->goBack();
    // Going back loads the root again, and only once that is idle does the toggle add it as a
    // favourite. Reduced motion is switched on after that, so it applies to the removal alone.
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));
    commands->toggleCurrentFavorite();
    settleLayout();
    ASSERT_EQ(list.rows().size(), 2);
    reduce = true;
    removeFirst();
    EXPECT_FALSE(list.findChild<CollapsingSnapshot*>());
    // From the list up to the sidebar's column the layouts nest deeper than a section's.
    settleLayout();
    settleLayout();
    EXPECT_EQ(panel.height(), oneRow);
    EXPECT_EQ(sidebar.storagesHeader()->y(), restingAt);
}

// Puts a folding section, the opening action area and a hover highlight on screen together. The
// render calls return nothing that is checked here; what is asserted is the state at rest.
TEST_F(SidebarMotionTest, RendersMidwayAndAtRest) {
    SidebarView& sidebar = connectedSidebar();
    sidebar.storagesHeader()->click();
    sidebar.moreActionsButton()->click();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(sidebar.favoritesHeader(), &enter);
    // Picks the animations by the name the window's motions carry, so other animations inside the
    // sidebar keep their own time.
    for (QVariantAnimation* animation :
         sidebar.findChildren<QVariantAnimation*>(QLatin1String(WindowMotion::animationName)))
        jump(animation, 0.5);
    settleLayout();
    for (const bool dark : {false, true})
        render::renderInAppearance(sidebar, QStringLiteral("sidebar-midway"), dark);
    finishMotion(*view);
    settleLayout();
    EXPECT_FALSE(sidebar.storagesPanel()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.actionsPanel()->isVisibleTo(&sidebar));
    for (const bool dark : {false, true})
        render::renderInAppearance(sidebar, QStringLiteral("sidebar-at-rest"), dark);
}

// The connection screen and the sheet after a failed attempt, over a scripted connector.

} // namespace
} // namespace kestrune::window_testing
