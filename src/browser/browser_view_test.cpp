// The browser screen and its file area offscreen, over the navigation model and a scripted file
// service: what only the widgets can get wrong.
#include "browser/browser_view_model.h"
#include "browser/testing/browser_view_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace kestrune::testing {
namespace {

// Markup that comes from the device, in a storage name, a folder name, a file name or a failure
// text, has to reach the screen as typed. A QLabel left on its default format guesses whether a
// string is rich text, so the tags would vanish and change the look.
TEST_F(BrowserViewTest, DeviceTextsArePlainText) {
    show(mixedFolder(), BrowserLoadPhase::idle(), {{1, "<u>deep</u>"}});
    BrowserView& shown = screen();
    EXPECT_EQ(part<QLabel>(shown, "browserTitle")->text(), QStringLiteral("<i>SD</i> Card"));
    // QLabel::text() returns the raw string whatever the format is, so the comparison above would
    // pass for a label that renders the tags. The format check is what proves they stay visible.
    EXPECT_EQ(part<QLabel>(shown, "browserTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>(shown, "browserSubtitle")->text(), QStringLiteral("12.00 GB free of 64.00 GB"));
    // One crumb stands for the storage and one for the single path component passed to show(), so
    // index 1 below is the folder. The size is asserted first because the list is then indexed.
    ASSERT_EQ(shown.crumbs().size(), 2);
    EXPECT_EQ(shown.crumbs()[1]->text(), QStringLiteral("<u>deep</u>"));
    const FileListModel* rows = shown.fileArea()->list()->model();
    const int row = rows->rowOf(2);
    // A negative row means the model has no such object. Stopping here keeps the data() call from
    // being made with an invalid index.
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows->data(rows->index(row), Qt::DisplayRole).toString(), QStringLiteral("<b>x</b>.jpg"));

    // A failure text from the device is shown as written too.
    show({}, BrowserLoadPhase::failed(QStringLiteral("<b>gone</b>")));
    auto* message = shown.fileArea()->findChild<QLabel*>(QStringLiteral("failureMessage"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), QStringLiteral("<b>gone</b>"));
}

// The size texts are built before the locale changes, and show() is not called again, so the
// screen itself has to rebuild them when its locale is set.
TEST_F(BrowserViewTest, SizesFollowALocaleThatArrivesAfterTheTexts) {
    show(mixedFolder(), BrowserLoadPhase::idle());
    BrowserView& shown = screen();
    shown.setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    // Russian writes a decimal comma.
    EXPECT_TRUE(part<QLabel>(shown, "browserSubtitle")->text().startsWith(QStringLiteral("12,00")))
        << part<QLabel>(shown, "browserSubtitle")->text().toStdString();
    // Going back checks that the text is made afresh from the numbers each time and nothing of the
    // Russian form is left. The whole string can be compared here, while the Russian check looks
    // at its number alone.
    shown.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(part<QLabel>(shown, "browserSubtitle")->text(), QStringLiteral("12.00 GB free of 64.00 GB"));
}

// One screen is walked through loading, empty, read-only, filtered, failed and retried. The steps
// build on each other: the recorded calls, the filter and the write flag carry over, so a step put
// in between must leave them as the next one expects.
TEST_F(BrowserViewTest, LayersFollowThePhase) {
    BrowserView& shown = screen();
    BrowserFileAreaView* area = shown.fileArea();
    // Both cards exist from the start and are shown or hidden later. They are asserted once here
    // because the steps below dereference them without another check.
    ASSERT_NE(areaPart(*area, "loadingCard"), nullptr);
    ASSERT_NE(areaPart(*area, "failureCard"), nullptr);

    // The listing is empty and the phase is loading, so emptiness alone must not choose the
    // empty-folder view. That view is right once the load has ended, as the next step shows.
    show({}, BrowserLoadPhase::loading());
    EXPECT_EQ(area->content(), BrowserFileAreaContent::list) << "no empty view flashes while loading";
    EXPECT_TRUE(areaPart(*area, "loadingCard")->isVisible());
    EXPECT_FALSE(areaPart(*area, "failureCard")->isVisible());
    // Refusing input is kept apart from being disabled. Qt moves the focus away from a widget that
    // gets disabled, so a keyboard user would lose their place at every folder change.
    EXPECT_FALSE(area->takesInput()) << "the file area takes no input while loading";
    EXPECT_TRUE(area->list()->isEnabled()) << "yet it stays enabled, so it keeps the keyboard focus";

    show({});
    EXPECT_EQ(area->content(), BrowserFileAreaContent::emptyFolder);
    EXPECT_FALSE(areaPart(*area, "loadingCard")->isVisible());
    EXPECT_EQ(shownPlaceholder(*area, EmptyFolderTexts::empty(true)), EmptyFolderTexts::empty(true));
    EXPECT_EQ(part<QLabel>(shown, "selectionSummary")->text(), QStringLiteral("0 items"));
    EXPECT_FALSE(part<QToolButton>(shown, "selectAllButton")->isEnabled());
    area->findChild<QAbstractButton*>(QStringLiteral("emptyAction"))->click();
    EXPECT_EQ(calls, QStringList{"upload"});

    // Changing the flag tells nobody, so refresh() is needed to have it read again. The same empty
    // folder must then switch to the read-only texts.
    canWrite = false;
    shown.refresh();
    EXPECT_EQ(shownPlaceholder(*area, EmptyFolderTexts::empty(false)), EmptyFolderTexts::empty(false));
    // findChild() also finds hidden children, so a null result means the upload button is gone
    // from the placeholder, not just invisible.
    EXPECT_EQ(area->findChild<QAbstractButton*>(QStringLiteral("emptyAction")), nullptr);

    // The filter is set before the listing arrives. Both objects are videos, so with "photos"
    // nothing remains to show although the folder is not empty, which calls for the other
    // placeholder.
    preferences->setMediaFilterRaw(QStringLiteral("photos"));
    show({object(3, "clip.mp4"), object(7, "other.mov")});
    EXPECT_EQ(area->content(), BrowserFileAreaContent::filteredEmptyFolder);
    EXPECT_TRUE(part<QToolButton>(shown, "filterIndicator")->isVisible());
    // This placeholder's action writes "all" to the preferences. The area has to follow that
    // change by itself, as there is no show() or refresh() between the click and the checks.
    area->findChild<QAbstractButton*>(QStringLiteral("emptyAction"))->click();
    EXPECT_EQ(preferences->mediaFilterRaw(), QStringLiteral("all"));
    EXPECT_EQ(area->content(), BrowserFileAreaContent::list)
        << "clearing the filter brings the videos back at once";
    EXPECT_FALSE(part<QToolButton>(shown, "filterIndicator")->isVisible());

    show({}, BrowserLoadPhase::failed(QStringLiteral("The device went away.")));
    // A failure leaves the content blank under its card, so the failed folder is not presented as
    // an empty one.
    EXPECT_EQ(area->content(), BrowserFileAreaContent::blank);
    EXPECT_TRUE(areaPart(*area, "failureCard")->isVisible());
    areaPart(*area, "failureCard")->findChild<QAbstractButton*>(QStringLiteral("retryButton"))->click();
    // The count is asserted before the first call is indexed. The scripted service has not
    // answered at this point, so the loading card checked below stays up.
    ASSERT_EQ(service.calls.size(), 1) << "Retry lists the same folder again";
    EXPECT_EQ(service.calls[0]->location, (BrowserLocation{sdCard, {}}));
    // A retry asks for the storages again as well as the folder. A click on a breadcrumb does not,
    // as CrumbsNavigateAndTheDropOverlayFollowsWriting checks.
    EXPECT_TRUE(service.calls[0]->refreshStorages);
    EXPECT_EQ(browser.state().origin, BrowserState::Origin::refresh);
    EXPECT_TRUE(areaPart(*area, "loadingCard")->isVisible());
    EXPECT_FALSE(areaPart(*area, "failureCard")->isVisible());
}

TEST_F(BrowserViewTest, LoadingDimsTheContentAtOnceOnlyWithReducedMotion) {
    bool reduce = true;
    // The lambda holds a reference to the local flag, so assigning to reduce later changes the
    // answer for the screen that already exists. The flag must outlive every use of the service in
    // this test.
    services.reduceMotion = [&reduce] { return reduce; };
    BrowserFileAreaView* area = screen().fileArea();
    ASSERT_NE(contentDimming(*area), nullptr);
    ASSERT_NE(dimAnimation(*area), nullptr);
    show({}, BrowserLoadPhase::loading());
    EXPECT_DOUBLE_EQ(contentDimming(*area)->opacity(), 0.58) << "reduced motion dims at once";
    show({});
    EXPECT_DOUBLE_EQ(contentDimming(*area)->opacity(), 1.0);

    // With motion allowed, the same phase change has to start an animation instead of setting the
    // opacity directly.
    reduce = false;
    show({}, BrowserLoadPhase::loading());
    ASSERT_EQ(dimAnimation(*area)->state(), QAbstractAnimation::Running);
    show({}, BrowserLoadPhase::loading());
    EXPECT_EQ(dimAnimation(*area)->state(), QAbstractAnimation::Running)
        << "a repeated update does not restart it";
    // Setting the time by hand takes the animation to its end without waiting for real time, so
    // the check does not depend on how fast the machine is. The end value is the 0.58 that reduced
    // motion reached at once.
    dimAnimation(*area)->setCurrentTime(BrowserFileAreaView::dimMilliseconds);
    EXPECT_DOUBLE_EQ(contentDimming(*area)->opacity(), 0.58);
    show({});
    dimAnimation(*area)->setCurrentTime(BrowserFileAreaView::dimMilliseconds);
    EXPECT_DOUBLE_EQ(contentDimming(*area)->opacity(), 1.0) << "the content comes back when the load ends";
}

// The card has two ways to cancel, its button and Escape. Both must go through the same service
// callback, and Escape must do nothing while no card is up.
TEST_F(BrowserViewTest, ThePreparingCardOffersCancelAndEscapeOnlyWhileItShows) {
    bool preparing = false;
    int cancelled = 0;
    services.reduceMotion = [] { return true; };
    services.isPreparingPreview = [&preparing] { return preparing; };
    // The callback counts and also clears the flag, so once a cancel has gone through, the service
    // no longer reports a preview in preparation.
    services.cancelPreparingPreview = [&] {
        ++cancelled;
        preparing = false;
    };
    BrowserView& shown = screen();
    // Qt matches window shortcuts in the active window, so the offscreen screen is made active
    // before any key is sent to it.
    QApplication::setActiveWindow(&shown);
    auto* cancel = shown.findChild<QPushButton*>(QStringLiteral("cancelPreparingButton"));
    ASSERT_NE(cancel, nullptr);
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 0) << "no card, nothing to cancel";

    preparing = true;
    // The screen learns that a preview is being prepared when it is refreshed. Setting the flag
    // alone shows no card.
    shown.refresh();
    ASSERT_TRUE(cancel->isVisible());
    for (const bool dark : {false, true})
        EXPECT_FALSE(
            render::renderInAppearance(shown, QStringLiteral("browser-preparing-quick-look"), dark).isNull());
    cancel->click();
    EXPECT_EQ(cancelled, 1);
    // The click above cleared the flag through the callback, so it is raised again to have a card
    // for Escape to act on. The final count of 2 is one cancel by button and one by key.
    preparing = true;
    shown.refresh();
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 2);
}

// Both cards share one transition, so the same steps run for each: fade in, a repeated update,
// fade out, turning back midway, then reduced motion.
TEST_F(BrowserViewTest, LoadingAndPreparingCardsFadeAndGrowInAndLeaveBeforeHiding) {
    bool reduce = false;
    bool preparing = false;
    services.reduceMotion = [&reduce] { return reduce; };
    services.isPreparingPreview = [&preparing] { return preparing; };
    BrowserView& shown = screen();
    BrowserFileAreaView* area = shown.fileArea();
    // A case pairs a card with the way to switch it. The loading card follows the load phase given
    // to show(), while the preparing card follows a service flag that is read on refresh().
    const struct {
        const char* name;
        QWidget* card;
        std::function<void(bool)> set;
    } cases[] = {
        {"loading", areaPart(*area, "loadingCard"),
         [&](bool on) { show({}, on ? BrowserLoadPhase::loading() : BrowserLoadPhase::idle()); }},
        {"preparing", areaPart(*area, "preparingCard"),
         [&](bool on) {
             preparing = on;
             shown.refresh();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.card, nullptr);
        // The end of a case leaves reduced motion on, so it is switched off here or the second
        // card would not animate at all.
        reduce = false;
        // The animation and the effect are fetched once and used through the whole case. The area
        // therefore has to keep the same pair for a card instead of making new ones for each
        // transition.
        QVariantAnimation* animation = area->cardAnimation(c.card);
        CardTransitionEffect* effect = area->cardEffect(c.card);
        ASSERT_NE(animation, nullptr);
        // The effect must be the one installed on the widget. Otherwise the opacity and scale
        // checked below could be right while the card on screen looks different.
        ASSERT_EQ(effect, c.card->graphicsEffect());
        const auto jumpTo = [animation](int milliseconds) { animation->setCurrentTime(milliseconds); };

        c.set(true);
        EXPECT_TRUE(c.card->isVisible());
        ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
        // At time zero the card is visible but fully transparent and at its start scale, so it
        // does not flash at full strength before the fade begins.
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
        EXPECT_DOUBLE_EQ(effect->scale(), BrowserFileAreaView::cardStartScale);
        c.set(true);
        EXPECT_EQ(animation->currentTime(), 0) << "a repeated update does not restart it";
        jumpTo(BrowserFileAreaView::dimMilliseconds);
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
        EXPECT_DOUBLE_EQ(effect->scale(), 1.0);

        c.set(false);
        EXPECT_TRUE(c.card->isVisible()) << "a leaving card stays until its animation ends";
        // Halfway, the values are only required to lie strictly between the ends. This shows that
        // the card is moving out, without tying the test to one easing curve.
        jumpTo(BrowserFileAreaView::dimMilliseconds / 2);
        EXPECT_GT(effect->opacity(), 0.0);
        EXPECT_LT(effect->opacity(), 1.0);
        EXPECT_GT(effect->scale(), BrowserFileAreaView::cardStartScale);
        EXPECT_LT(effect->scale(), 1.0);
        EXPECT_TRUE(c.card->isVisible());
        jumpTo(BrowserFileAreaView::dimMilliseconds);
        // The card is hidden by reaching the end of its leaving animation. The jump to the end
        // must therefore trigger the same step as a natural finish.
        EXPECT_FALSE(c.card->isVisible());

        // The card is brought fully in first, so the leave that follows starts from opacity 1 and
        // is caught halfway.
        c.set(true);
        jumpTo(BrowserFileAreaView::dimMilliseconds);
        c.set(false);
        jumpTo(BrowserFileAreaView::dimMilliseconds / 2);
        // The value is recorded, not computed, because it depends on the curve. Showing the card
        // again must start from this value; starting from 0 would make the card blink.
        const qreal turnedAt = effect->opacity();
        c.set(true);
        EXPECT_DOUBLE_EQ(effect->opacity(), turnedAt) << "it turns back from where it stands";
        // Running the reversed animation to its end also checks that the hide meant for the
        // interrupted leave is not carried out when this one finishes.
        jumpTo(BrowserFileAreaView::dimMilliseconds);
        EXPECT_TRUE(c.card->isVisible()) << "a card shown again while leaving is never hidden";
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
        EXPECT_DOUBLE_EQ(effect->scale(), 1.0);

        // Reduced motion: no animation at all, even from midway through one.
        c.set(false);
        // Reduced motion is switched on while a leave is half done. The next update has to stop
        // that animation and put the card at its final opacity and scale, or it would stay half
        // faded.
        jumpTo(BrowserFileAreaView::dimMilliseconds / 2);
        reduce = true;
        c.set(true);
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
        EXPECT_TRUE(c.card->isVisible());
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
        EXPECT_DOUBLE_EQ(effect->scale(), 1.0);
        // With no animation to wait for, hiding cannot depend on one finishing, so the card has to
        // go within the same call.
        c.set(false);
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
        EXPECT_FALSE(c.card->isVisible()) << "reduced motion hides at once";
    }
}

// In demo mode a retry must not reach the service. retry() is called directly, so the result does
// not depend on whether the card offers its button.
TEST_F(BrowserViewTest, DemoRetryDoesNothing) {
    demo = true;
    show({}, BrowserLoadPhase::failed(QStringLiteral("failed")));
    screen().fileArea()->retry();
    EXPECT_TRUE(service.calls.isEmpty());
}

// Selection has two sources, the tree and the browser state, and each must show up in the other.
// The steps share the row positions taken at the start, which hold as long as the list is not
// sorted or scrolled.
TEST_F(BrowserViewTest, ListSelectionGoesBothWays) {
    show(mixedFolder());
    BrowserView& shown = screen();
    FileListView* list = shown.fileArea()->list();
    QTreeView* tree = list->tree();
    const FileListModel* rows = list->model();

    // The tree's own clicks select; the browser gets the set.
    const QRect first = tree->visualRect(rows->index(rows->rowOf(3)));
    // An item view gets its mouse events through its viewport, and visualRect() is in the
    // viewport's coordinates, so the click is sent there and not to the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(browser.state().selection, QSet<quint32>{3});
    const QRect last = tree->visualRect(rows->index(rows->rowOf(5)));
    // Ctrl adds to the selection, so {3} becomes {3, 5}. The summary below then counts two objects
    // and gives their sizes as one total.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, last.center());
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{3, 5}));
    EXPECT_EQ(part<QLabel>(shown, "selectionSummary")->text(), QStringLiteral("2 selected \u00B7 253 kB"));

    // And the browser's selection shows in the tree.
    browser.select({1, 2});
    QSet<quint32> shownHandles;
    // selectedRows() gives one index for a fully selected row, however many columns there are. The
    // rows are turned back into object handles, so the comparison does not depend on the sort
    // order.
    for (const QModelIndex& index : tree->selectionModel()->selectedRows())
        shownHandles.insert(rows->object(index.row())->id);
    EXPECT_EQ(shownHandles, (QSet<quint32>{1, 2}));

    // A double click on a file previews it alone; on a folder it opens it.
    // As a desktop delivers one: a press and release, then the double-click event.
    const auto doubleClick = [&](const QPoint& at) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(first.center());
    // The double click replaces the {1, 2} selected just before, so the preview is about the
    // clicked file alone.
    EXPECT_EQ(browser.state().selection, QSet<quint32>{3});
    const QRect folder = tree->visualRect(rows->index(rows->rowOf(1)));
    doubleClick(folder.center());
    // Exactly these two entries are allowed: the single click that comes first in a double click
    // must not open anything, and neither gesture may open twice.
    EXPECT_THAT(calls, ::testing::ElementsAre("quickLook", "open Saves"));
}

TEST_F(BrowserViewTest, GroupedListHasSectionHeaderLines) {
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    show(mixedFolder());
    const FileListModel* rows = screen().fileArea()->list()->model();
    QStringList headers;
    // Headers are ordinary rows of the model, and sectionTitle() has a value for them alone. Code
    // that walks the rows must be ready for rows without an object.
    for (int row = 0; row < rows->rowCount(); ++row)
        if (const std::optional<QString> title = rows->sectionTitle(row))
            headers.append(*title);
    ASSERT_EQ(headers.size(), 3) << headers.join(", ").toStdString();
    EXPECT_EQ(headers[0], QStringLiteral("Folders"));
    EXPECT_FALSE(rows->flags(rows->index(0)) & Qt::ItemIsSelectable) << "a header line is never selected";
    // The setting is changed without another show(), so the model has to drop its header rows on
    // its own. An object on every row proves that none is left.
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
    for (int row = 0; row < rows->rowCount(); ++row)
        EXPECT_TRUE(rows->object(row)) << "plain rows without grouping";
}

// The pinned header depends on the scroll position and on the sections. The test moves from the
// top to the middle of the folders, then into the files, and last turns the grouping off.
TEST_F(BrowserViewTest, GridPinsTheSectionHeaderWhileItsTilesScroll) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    show(manyObjects(40, 30));
    BrowserView& shown = screen();
    FileGridView* grid = shown.fileArea()->grid();
    ASSERT_EQ(shown.fileArea()->content(), BrowserFileAreaContent::grid);

    EXPECT_FALSE(grid->pinnedHeader()) << "at the top every header stands in its place";
    const QRect lastFolder = grid->tileRect(40);
    // tileRect() is in content coordinates, so this puts the last folder 60 pixels below the top
    // edge. The folders' own header has scrolled out by then, while tiles of that section are
    // still in view.
    grid->verticalScrollBar()->setValue(lastFolder.top() - 60);
    auto pinned = grid->pinnedHeader();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->second, QStringLiteral("Folders"));
    EXPECT_EQ(pinned->first.top(), 0) << "pinned to the top edge while its tiles scroll under it";

    // Past the folders, the next titled section's header takes the place.
    grid->verticalScrollBar()->setValue(grid->tileRect(1000).top());
    pinned = grid->pinnedHeader();
    ASSERT_TRUE(pinned);
    EXPECT_NE(pinned->second, QStringLiteral("Folders"));

    // Only tiles in view asked for thumbnails.
    EXPECT_GT(thumbnailRequests.size(), 0);
    // The listing holds 40 folders and 30 files. Fewer than 70 requests means that at least one
    // object was not asked for, even after two scrolls.
    EXPECT_LT(thumbnailRequests.size(), 70);

    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
    // The grid is scrolled away from the top again before the check, because at the top there
    // would be no pinned header in any case.
    grid->verticalScrollBar()->setValue(200);
    EXPECT_FALSE(grid->pinnedHeader()) << "one untitled section has no header";
}

TEST_F(BrowserViewTest, TilesThatLeaveTheViewLetTheirImagesGo) {
    // This loader answers without ever suspending, so an image is there as soon as it is asked
    // for. The image counts can then be compared right after a paint, with no event loop in
    // between.
    services.thumbnailImage = [this](MTPObject asked) -> QCoro::Task<std::optional<LoadedAppImage>> {
        thumbnailRequests.append(asked.id);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        co_return LoadedAppImage{image, 256};
    };
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 300));
    FileGridView* grid = screen().fileArea()->grid();
    // repaint() paints before it returns, unlike update(), which queues the paint. Tiles ask for
    // their images while being painted, so the checks can follow directly.
    grid->viewport()->repaint();
    const QSet<quint32> first = grid->shownHandles();
    // Handle 1000 is the first file of the listing. It must be in view now, or finding it absent
    // after the scroll would prove nothing.
    ASSERT_TRUE(first.contains(1000));
    EXPECT_EQ(grid->thumbnails()->imageCount(), first.size());

    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    grid->viewport()->repaint();
    EXPECT_FALSE(grid->shownHandles().contains(1000));
    EXPECT_EQ(grid->thumbnails()->imageCount(), grid->shownHandles().size()) << "only what is shown is held";

    // Earlier requests are cleared, so finding 1000 in the list again can come only from scrolling
    // back. Its image was let go, so the tile has to ask once more.
    thumbnailRequests.clear();
    grid->verticalScrollBar()->setValue(0);
    grid->viewport()->repaint();
    EXPECT_TRUE(thumbnailRequests.contains(1000)) << "a tile that comes back asks again";
    EXPECT_EQ(grid->thumbnails()->imageCount(), grid->shownHandles().size());
}

// The grid and the list both know a set of tiles in view, but the service takes one set at a time.
// Only the view being shown may report, or the two would overrule each other.
TEST_F(BrowserViewTest, OnlyTheViewOnScreenSaysWhichThumbnailReadsMayWait) {
    QList<QSet<quint32>> retained;
    services.retainThumbnails = [&retained](const QSet<quint32>& shown) { retained.append(shown); };
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 300));
    BrowserFileAreaView* area = screen().fileArea();
    FileGridView* grid = area->grid();
    grid->viewport()->repaint();

    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    grid->viewport()->repaint();
    ASSERT_FALSE(retained.isEmpty());
    // The latest report decides which reads are kept, so it has to match the tiles now in view and
    // no longer name the first one.
    EXPECT_EQ(retained.last(), grid->shownHandles());
    EXPECT_FALSE(retained.last().contains(1000));

    // The hidden list shows nothing of the listing: it must not drop the grid's waiting reads.
    const qsizetype before = retained.size();
    // The hidden list is made to report an empty set. Passed on, that would tell the service that
    // no thumbnail is wanted, so the number of reports must stay the same.
    area->list()->thumbnails()->retainOnly({});
    EXPECT_EQ(retained.size(), before);
}

// The slots are tested without a view. Each load stops halfway until the test resumes it, which
// makes it possible to replace the listing between a question and its answer.
TEST_F(BrowserViewTest, AnAnswerForAReplacedListingIsNeverShown) {
    // Answers wait until the test lets them through.
    QList<std::function<void()>> pending;
    // The loader refers to pending, which is declared first and so is destroyed after the slots.
    // The reference stays good for as long as the loader can be called.
    ThumbnailSlots thumbs([&pending](MTPObject) -> QCoro::Task<std::optional<LoadedAppImage>> {
        // The promise may copy the awaiter: the handle goes to a slot outside it.
        struct Gate {
            std::shared_ptr<std::coroutine_handle<>> slot;
            // Returning false makes every load suspend at this point, so no answer can arrive
            // during the image() call that started it.
            bool await_ready() const { return false; }
            void await_suspend(std::coroutine_handle<> handle) { *slot = handle; }
            void await_resume() const {}
        };
        auto slot = std::make_shared<std::coroutine_handle<>>();
        // The closure is stored before the coroutine has suspended, when the slot still holds a
        // null handle. It may be run only after image() has returned, since await_suspend() has
        // filled the slot by then.
        pending.append([slot] { slot->resume(); });
        Gate gate{slot}; // a local: GCC 12 destroys a braced co_await operand twice
        co_await gate;
        QImage image(8, 8, QImage::Format_RGB32);
        co_return LoadedAppImage{image, 256};
    });
    const MTPObject shot = object(1, "shot.jpg");
    EXPECT_EQ(thumbs.image(shot), nullptr);
    EXPECT_EQ(thumbs.image(shot), nullptr) << "asked once";
    ASSERT_EQ(pending.size(), 1);
    thumbs.reset(); // a new listing
    // The entry is taken out of the list before it is called. Resuming runs the old load to its
    // end, so its image arrives after the reset and must not be stored.
    pending.takeFirst()();
    EXPECT_EQ(thumbs.imageCount(), 0) << "the old listing's answer is dropped";
    EXPECT_EQ(thumbs.image(shot), nullptr) << "the placeholder stays until the new load ends";
    // Asking after the reset started a second load. If the first answer had been kept, or the slot
    // were still marked as asked, there would be nothing pending here.
    ASSERT_EQ(pending.size(), 1);
    pending.takeFirst()();
    EXPECT_NE(thumbs.image(shot), nullptr);
}

// Two cases skip the selection animation: a single selection at reduced motion, and a selection of
// very many tiles even when motion is allowed.
TEST_F(BrowserViewTest, ReducedMotionShowsTheNewLookAtOnce) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 600));
    FileGridView* grid = screen().fileArea()->grid();
    browser.select({1000});
    ASSERT_TRUE(grid->tileContent(1000));
    EXPECT_TRUE(grid->tileContent(1000)->isSelected);
    EXPECT_EQ(grid->tileContent(1000)->selectionProgress, 1) << "the mark at full size at once";

    bool reduce = false;
    // Motion is switched on for the grid itself, so the full progress checked below comes from the
    // number of tiles and not from reduced motion.
    grid->setReduceMotion([&reduce] { return reduce; });
    QSet<quint32> all;
    // The listing has 600 files with handles 1000 to 1599, so this set covers the whole folder.
    for (quint32 handle = 1000; handle < 1600; ++handle)
        all.insert(handle);
    browser.select(all);
    EXPECT_EQ(grid->tileContent(1300)->selectionProgress, 1) << "select-all of many tiles does not animate";
}

// A shift-click selects from the anchor to the clicked tile in the browser's sort order, not in
// the order on screen. The two differ here because the tiles are split by day: 1 and 3 in one
// section, 2 and 4 in the other.
TEST_F(BrowserViewTest, GridClicksSelectWithTheAnchor) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    // Sorted by name: a.jpg b.jpg c.jpg d.jpg; the date sections order them otherwise.
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    show({object(1, "d.jpg", false, 1, day(1)), object(2, "b.jpg", false, 1, day(2)),
          object(3, "a.jpg", false, 1, day(1)), object(4, "c.jpg", false, 1, day(2))});
    BrowserView& shown = screen();
    FileGridView* grid = shown.fileArea()->grid();
    // tileRect() is in content coordinates while mouse events are in viewport coordinates, so the
    // scroll offset is subtracted before the click.
    const auto click = [&](quint32 handle, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                          grid->tileRect(handle).center() - QPoint(0, grid->verticalScrollBar()->value()));
    };

    click(2, Qt::ShiftModifier);
    EXPECT_EQ(browser.state().selection, QSet<quint32>{2})
        << "a shift-click without an anchor is a plain click";
    click(3);
    EXPECT_EQ(browser.state().selection, QSet<quint32>{3});
    EXPECT_EQ(shown.fileArea()->selectionAnchor(), 3u);
    // The grid describes its focused tile through its own accessible name and description, so both
    // have to change with every click.
    EXPECT_EQ(grid->accessibleName(), QStringLiteral("a.jpg"));
    EXPECT_EQ(grid->accessibleDescription(), QStringLiteral("Selected"));
    // The anchor is 3 (a.jpg) and the click is on 4 (c.jpg). By name the range is a, b, c, which
    // are the handles 3, 2 and 4, although 2 and 4 sit in another section.
    click(4, Qt::ShiftModifier);
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{3, 2, 4})) << "a to c in name order, across sections";
    // Ctrl on a selected tile takes it out, and that tile still becomes the anchor although it is
    // no longer selected.
    click(2, Qt::ControlModifier);
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{3, 4}));
    EXPECT_EQ(shown.fileArea()->selectionAnchor(), 2u) << "a toggle moves the anchor";
    // From anchor 2 (b.jpg) to 1 (d.jpg) the range is b, c, d, the handles 2, 4 and 1. It replaces
    // the old selection, so 3 drops out even with Ctrl held.
    click(1, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{2, 4, 1})) << "shift wins over Ctrl";

    // Return on the focused tile opens it as a double click does.
    QTest::keyClick(grid, Qt::Key_Return);
    // The last click left the focus on 1. Opening it narrows the selection of three to that tile,
    // the same as in the list.
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1});
    EXPECT_EQ(calls, QStringList{"quickLook"});
    // Assistive tools get the same as an "Open" action of the grid for its focused tile.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_THAT(accessible->actionInterface()->actionNames(), ::testing::Contains(QStringLiteral("Open")));
    calls.clear();
    // Selecting from outside does not move the focused tile. Open therefore acts on 1, not on the
    // selected 2, and makes 1 the selection again.
    browser.select({2});
    accessible->actionInterface()->doAction(QStringLiteral("Open"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1});
    EXPECT_EQ(calls, QStringList{"quickLook"});

    // Hiding the anchor's object clears it and drops the hidden part of the selection.
    show({object(1, "d.jpg"), object(9, "clip.mp4")});
    browser.select({1, 9});
    // The anchor is put on the video, which the photo filter is about to hide. An anchor left on a
    // hidden object would be the unseen start of the next shift-click range.
    shown.fileArea()->setSelectionAnchor(9);
    preferences->setMediaFilterRaw(QStringLiteral("photos"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1});
    EXPECT_EQ(shown.fileArea()->selectionAnchor(), std::nullopt);
    preferences->setMediaFilterRaw(QStringLiteral("all"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1}) << "widening the filter brings nothing back";
}

// Tiles are painted, not widgets, so screen readers see them only through elements that the grid
// provides. The test checks their names, states, places and actions, then how long they stay
// valid.
TEST_F(BrowserViewTest, EveryTileInViewIsAnAccessibleButtonThatOpens) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 200)); // shot 000 .. shot 199, handles 1000 .. 1199, in name order
    FileGridView* grid = screen().fileArea()->grid();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(accessible, nullptr);
    const QList<quint32> shownTiles = grid->shownTiles();
    // The test uses the children 0, 1 and 2 below, so at least three tiles must be in view.
    ASSERT_GT(shownTiles.size(), 2);
    ASSERT_LT(shownTiles.size(), 200) << "only the tiles in view are elements";

    const auto buttons = [&] {
        QList<QAccessibleInterface*> found;
        // Children are picked by role, so anything else the scroll area offers is left out of the
        // comparison.
        for (int index = 0; index < accessible->childCount(); ++index)
            if (QAccessibleInterface* child = accessible->child(index); child->role() == QAccessible::Button)
                found.append(child);
        return found;
    };
    QStringList names;
    for (QAccessibleInterface* button : buttons())
        names.append(button->text(QAccessible::Name));
    QStringList expected;
    // The number in a name is the handle less 1000, padded to three digits: handle 1007 gives
    // "shot 007.jpg".
    for (const quint32 handle : shownTiles)
        expected.append(QStringLiteral("shot %1.jpg").arg(handle - 1000, 3, 10, QChar('0')));
    EXPECT_EQ(names, expected);

    browser.select({1001});
    QAccessibleInterface* second = accessible->child(1);
    EXPECT_EQ(accessible->child(0)->text(QAccessible::Value), QString());
    EXPECT_EQ(second->text(QAccessible::Value), QStringLiteral("Selected"));
    EXPECT_TRUE(second->state().selected);
    // Asking twice must give the same element. Assistive tools hold on to elements, and a new one
    // for each question would lose track of the tile.
    EXPECT_EQ(accessible->child(1), second) << "one element per tile, asked again";
    EXPECT_EQ(accessible->indexOfChild(second), 1);
    const QRect onScreen = second->rect();
    // Accessible rectangles are in screen coordinates. Mapping the tile directly is right here
    // because the grid is not scrolled, so content and viewport coordinates agree.
    EXPECT_EQ(onScreen, QRect(grid->viewport()->mapToGlobal(grid->tileRect(1001).topLeft()),
                              grid->tileRect(1001).size()));
    EXPECT_EQ(accessible->childAt(onScreen.center().x(), onScreen.center().y()), second);

    // "Open" on a tile opens that tile, as a double click on it does.
    QAccessibleInterface* third = accessible->child(2);
    ASSERT_NE(third->actionInterface(), nullptr);
    EXPECT_EQ(third->actionInterface()->actionNames(), QStringList{"Open"});
    // The selected tile is 1001 and the action belongs to 1002. Opening 1002 shows that a tile's
    // element acts on its own tile and not on the selection.
    third->actionInterface()->doAction(QStringLiteral("Open"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1002});
    EXPECT_EQ(calls, QStringList{"quickLook"});

    // The focused tile is the focused element.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Right);
    ASSERT_NE(accessible->focusChild(), nullptr);
    // The key press may land on any tile, so the element is compared with the grid's own
    // accessible name, which is that of the focused tile.
    EXPECT_EQ(accessible->focusChild()->text(QAccessible::Name), grid->accessibleName());
    EXPECT_TRUE(accessible->focusChild()->state().focused);

    // Scrolled away the elements follow the view; a tile's element goes invalid with its object.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    EXPECT_EQ(buttons().last()->text(QAccessible::Name), QStringLiteral("shot 199.jpg"));
    // Scrolling out of view does not end an element. Its object is still in the listing, so it
    // stays valid and reports itself as offscreen.
    EXPECT_TRUE(second->isValid());
    EXPECT_TRUE(second->state().offscreen);
    show({object(1, "other.jpg")});
    // The new listing has no object 1001. The element must still answer calls, because a tool may
    // keep its pointer, but it has an empty name and its action does nothing.
    EXPECT_FALSE(second->isValid());
    EXPECT_EQ(second->text(QAccessible::Name), QString());
    second->actionInterface()->doAction(QStringLiteral("Open"));
    EXPECT_EQ(calls, QStringList{"quickLook"}) << "a stale element opens nothing";
}

// Both views scroll by an animation on their scroll bar. The test covers its duration and curve,
// its replacement by a newer one, and the direct jump with reduced motion.
TEST_F(BrowserViewTest, ScrollToTheSelectionEasesOutAndANewOneReplacesIt) {
    bool reduceMotion = false;
    services.reduceMotion = [&reduceMotion] { return reduceMotion; };
    show(manyObjects(0, 200));
    BrowserView& shown = screen();
    for (const QString mode : {"list", "grid"}) {
        SCOPED_TRACE(mode.toStdString());
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        QAbstractScrollArea* area = mode == QLatin1String("list")
                                        ? static_cast<QAbstractScrollArea*>(shown.fileArea()->list()->tree())
                                        : shown.fileArea()->grid();
        QScrollBar* bar = area->verticalScrollBar();
        // Starting from the top makes the first scroll go downwards in both modes, which the
        // comparison with the end value below relies on.
        bar->setValue(0);
        const auto running = [&] {
            QList<QPropertyAnimation*> found;
            // The window can hold other property animations, so only those that are running on
            // this view's scroll bar count.
            for (QPropertyAnimation* animation : shown.findChildren<QPropertyAnimation*>())
                if (animation->targetObject() == bar && animation->state() == QAbstractAnimation::Running)
                    found.append(animation);
            return found;
        };
        // Gives the centre in viewport coordinates for either view. The grid's rectangles need the
        // scroll offset taken off, while the tree's visualRect() already includes it.
        const auto centreOf = [&](quint32 handle) {
            if (mode == QLatin1String("grid"))
                return shown.fileArea()->grid()->tileRect(handle).center().y() - bar->value();
            const FileListModel* rows = shown.fileArea()->list()->model();
            return shown.fileArea()
                ->list()
                ->tree()
                ->visualRect(rows->index(rows->rowOf(handle)))
                .center()
                .y();
        };

        browser.select({1150});
        // The scroll is not expected to have started when select() returns. Handling the pending
        // events gives it the chance to begin before it is looked for.
        QCoreApplication::processEvents();
        ASSERT_EQ(running().size(), 1);
        EXPECT_EQ(running()[0]->duration(), 160);
        EXPECT_EQ(running()[0]->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_LT(bar->value(), running()[0]->endValue().toInt()) << "it moves there, it does not jump";
        browser.select({1120});
        QCoreApplication::processEvents();
        // One running animation means that the scroll to 1150 was ended. Two would pull the same
        // bar towards different places.
        ASSERT_EQ(running().size(), 1) << "the newer scroll replaces the running one";
        running()[0]->setCurrentTime(running()[0]->duration());
        // The result may be off by up to one list row of minimum height, so the check does not
        // depend on the exact pixel where a view settles.
        EXPECT_NEAR(centreOf(1120), area->viewport()->height() / 2, FileRowPresentation::minimumHeight);

        reduceMotion = true;
        browser.select({1010});
        QCoreApplication::processEvents();
        EXPECT_TRUE(running().isEmpty()) << "reduced motion goes at once";
        EXPECT_NEAR(centreOf(1010), area->viewport()->height() / 2, FileRowPresentation::minimumHeight);
        // The flag goes back to false for the next mode, whose first scroll has to animate again.
        reduceMotion = false;
    }
}

// A single selected object is brought to the middle of the view. Several have no one place to go
// to, so the view stays where it is.
TEST_F(BrowserViewTest, OneSelectedObjectIsScrolledToTheCentre) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 200));
    FileGridView* grid = screen().fileArea()->grid();
    ASSERT_EQ(grid->verticalScrollBar()->value(), 0);
    browser.select({1150, 1151});
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0) << "two objects are not followed";
    // Going from two selected objects to one of them is a change of selection, so the view follows
    // it although 1150 was selected before.
    browser.select({1150});
    QCoreApplication::processEvents();
    const QRect tile = grid->tileRect(1150).translated(0, -grid->verticalScrollBar()->value());
    EXPECT_NEAR(tile.center().y(), grid->viewport()->height() / 2, 1);

    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
    QTreeView* tree = screen().fileArea()->list()->tree();
    browser.select({1190});
    QCoreApplication::processEvents();
    const FileListModel* rows = screen().fileArea()->list()->model();
    const QRect row = tree->visualRect(rows->index(rows->rowOf(1190)));
    EXPECT_NEAR(row.center().y(), tree->viewport()->height() / 2, FileRowPresentation::minimumHeight);
}

// A menu opened on an unselected object acts on that object alone. On a selected one, Download
// takes the whole selection, while Delete and Open still take just the object under the pointer.
TEST_F(BrowserViewTest, ContextMenuActsOnTheObjectUnderThePointer) {
    show(mixedFolder());
    BrowserFileAreaView* area = screen().fileArea();
    const auto trigger = [&](const MTPObject& target, const QString& text) {
        // The menu is made without a parent, so nothing else would delete it. The unique_ptr frees
        // it on both ways out of the helper.
        std::unique_ptr<QMenu> menu(area->contextMenu(target, nullptr));
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                EXPECT_TRUE(action->isEnabled()) << text.toStdString();
                action->trigger();
                return;
            }
        // Reached when no entry has the wanted text. Without this failure a renamed entry would
        // just be skipped, and the error would show up later in the list of calls.
        ADD_FAILURE() << "no entry " << text.toStdString();
    };
    const MTPObject unselected = mixedFolder()[3];
    browser.select({2, 3});
    trigger(unselected, QStringLiteral("Download\u2026"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{4}) << "downloads only that file";
    browser.select({2, 3});
    // Object 2 is part of the selection {2, 3}, so the entry has the other label and the selection
    // stays whole.
    trigger(mixedFolder()[1], QStringLiteral("Download Selected\u2026"));
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{2, 3}));
    // Object 3 is selected together with 2, yet deleting narrows the selection to 3 first, so
    // nothing but the clicked object is passed on.
    trigger(mixedFolder()[2], QStringLiteral("Delete"));
    EXPECT_EQ(browser.state().selection, QSet<quint32>{3});
    trigger(mixedFolder()[0], QStringLiteral("Open"));
    EXPECT_THAT(calls, ::testing::ElementsAre("download", "download", "delete", "open Saves"));

    // Both limits are switched on at once. The list below names every disabled entry in menu
    // order, so an entry that changes its state or its place fails the comparison.
    canWrite = false;
    demo = true;
    std::unique_ptr<QMenu> menu(area->contextMenu(mixedFolder()[1], nullptr));
    QStringList disabled;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && !action->isEnabled())
            disabled.append(action->text());
    EXPECT_EQ(disabled, (QStringList{"Quick Look", "Download\u2026", "Rename\u2026", "Delete"}));
}

TEST_F(BrowserViewTest, CrumbsNavigateAndTheDropOverlayFollowsWriting) {
    show(mixedFolder(), BrowserLoadPhase::idle(), {{10, "a"}, {11, "b"}});
    BrowserView& shown = screen();
    ASSERT_EQ(shown.crumbs().size(), 3);
    // Crumb 0 is the storage, so crumb 1 is folder a. The path asked for ends with it, and folder
    // b is cut off.
    shown.crumbs()[1]->click();
    ASSERT_EQ(service.calls.size(), 1);
    EXPECT_EQ(service.calls[0]->location, (BrowserLocation{sdCard, {{10, "a"}}}));
    EXPECT_FALSE(service.calls[0]->refreshStorages);
    EXPECT_EQ(browser.state().origin, BrowserState::Origin::breadcrumb);

    canWrite = false;
    shown.setDropTargeted(true);
    // A read-only folder still shows the overlay, which then says why a drop is not possible
    // instead of leaving the pointer without an answer.
    EXPECT_TRUE(shown.dropOverlayWidget()->isVisible());
    EXPECT_EQ(shown.dropOverlayWidget()->accessibleName(), QStringLiteral("Read only"));
    shown.setDropTargeted(false);
    EXPECT_FALSE(shown.dropOverlayWidget()->isVisible());
}

TEST_F(BrowserViewTest, OnlyLocalFilesAreTakenAsADrop) {
    show(mixedFolder());
    BrowserView& shown = screen();
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"));
    const QUrl web(QStringLiteral("https://example.com/a.txt"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString text;
        bool taken;
    };
    // A drop needs at least one URL that names a local file. The URL "file:" has the right scheme
    // but no path, so checking the scheme alone would accept it, and a web link beside a local
    // file does not spoil the drop.
    const Case cases[] = {
        {"web link", {web}, {}, false},
        {"text only", {}, QStringLiteral("a.txt"), false},
        {"empty file URL", {QUrl(QStringLiteral("file:"))}, {}, false},
        {"local file", {file}, {}, true},
        {"link beside a file", {web, file}, {}, true},
    };
    for (const Case& c : cases) {
        // The data is made anew for each case, so no URL or text carries over. It is declared
        // before the event, which keeps a pointer to it and does not own it.
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        if (!c.text.isEmpty())
            data.setText(c.text);
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&shown, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken) << c.name;
        EXPECT_EQ(shown.dropOverlayWidget()->isVisible(), c.taken) << c.name;
        // No drag-leave event is sent, so the overlay is put away by hand. Otherwise it would
        // still be visible when the next case expects a refusal.
        shown.setDropTargeted(false);
    }
}

// Changes in the popup take effect with no button to confirm them: the setting is written and the
// file area follows while the popup is still open.
TEST_F(BrowserViewTest, ViewOptionsWriteAtOnce) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("Grid"));
    show(mixedFolder());
    BrowserView& shown = screen();
    EXPECT_EQ(shown.fileArea()->content(), BrowserFileAreaContent::list) << "\"Grid\" is no grid";
    QWidget* popup = shown.showViewOptions();
    // The list has no thumbnail size to choose, so the slider is left out there. The popup is
    // opened again below, once the grid is the current view, to find it.
    EXPECT_EQ(popup->findChild<QWidget*>(QStringLiteral("thumbnailSlider")), nullptr);
    popup->findChild<QAbstractButton*>(QStringLiteral("viewMode-grid"))->click();
    EXPECT_EQ(shown.fileArea()->content(), BrowserFileAreaContent::grid);
    popup->close();
    QCoreApplication::processEvents();

    popup = shown.showViewOptions();
    auto* slider = popup->findChild<QAbstractSlider*>(QStringLiteral("thumbnailSlider"));
    ASSERT_NE(slider, nullptr);
    FileGridView* grid = shown.fileArea()->grid();
    // The height is read from the first accessible tile element, the one place that reports a tile
    // as it is laid out now. Zero stands for no tile in view.
    const auto tileHeight = [&] {
        const QList<QAccessibleInterface*> tiles = tileElements(grid);
        return tiles.isEmpty() ? 0 : tiles.first()->rect().height();
    };
    QList<double> sizes;
    QList<int> heights;
    // Every slider position is visited, so the six sizes compared below are all that the popup can
    // set.
    for (int step = slider->minimum(); step <= slider->maximum(); ++step) {
        slider->setValue(step);
        sizes.append(Setting<double>(BrowserSettingKeys::thumbnailSize).get());
        heights.append(tileHeight());
    }
    EXPECT_EQ(sizes, (QList<double>{92, 112, 132, 152, 172, 192}));
    // The tiles show each size at once: their one-line names keep the rest of a tile as it was.
    ASSERT_GT(heights.first(), 92);
    // Each size step is 20, for example 92 to 112, and the tile grows by exactly that. Only the
    // picture changes, while the space for the name keeps its height.
    for (qsizetype step = 1; step < heights.size(); ++step)
        EXPECT_EQ(heights[step] - heights[step - 1], 20) << "step " << step;
    popup->close();
}

TEST_F(BrowserViewTest, ViewOptionsArrowPointsAtTheButtonsBottomEdge) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(mixedFolder());
    // Inside the offscreen screen: near its edge the popup would be moved onto it.
    BrowserView& shown = screen({700, 460});
    auto* popup = qobject_cast<BrowserViewOptionsPopup*>(shown.showViewOptions());
    ASSERT_NE(popup, nullptr);
    QToolButton* button = part<QToolButton>(shown, "viewOptionsButton");
    // The popup and the button are in different windows, so both points are turned into global
    // coordinates before they are compared. The target is the middle of the button's lower edge.
    EXPECT_EQ(popup->mapToGlobal(popup->arrowTip()),
              button->mapToGlobal(QPoint(button->width() / 2, button->height())));
    // QRect::right() is the last pixel inside the rectangle, left + width - 1, so the button's
    // edge is taken at width() - 1 as well.
    EXPECT_EQ(popup->geometry().right(), button->mapToGlobal(QPoint(button->width() - 1, 0)).x())
        << "right edges aligned";
    EXPECT_EQ(popup->width(), BrowserViewOptionsPopup::contentWidth + 2 * BrowserViewOptionsPopup::padding);

    // A button past the screen's edge: the popup stays on the screen, its arrow as near the button
    // as the rounded corner allows.
    popup->move(0, 0);
    const QRect available = button->screen()->availableGeometry();
    // Moves the window so that the button's right edge lies 60 pixels past the right end of the
    // available area: the window's x plus the edge's offset in it comes to available.right() + 60.
    shown.move(available.right() - button->mapTo(&shown, QPoint(button->width(), 0)).x() + 60, 0);
    QCoreApplication::processEvents();
    popup->placeBelow(button);
    EXPECT_TRUE(available.contains(popup->geometry())) << popup->geometry().x();
    // The arrow would have to lie outside the popup to reach the button, so it stops at its
    // furthest place: half its width from where the rounded corner begins, with the radius rounded
    // up to whole pixels.
    EXPECT_EQ(popup->arrowTip().x(), popup->width() - int(std::ceil(BrowserViewOptionsPopup::cornerRadius)) -
                                         BrowserViewOptionsPopup::arrowWidth / 2);
    shown.move(0, 0);
    QCoreApplication::processEvents();
    popup->placeBelow(button);

    // The panel with its arrow on a bare background, light and dark, for a person to look at.
    for (const bool dark : {false, true}) {
        popup->setPalette(MTPTheme::palette(dark));
        QImage image(popup->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Drawing the children without the window background leaves unpainted pixels transparent,
        // so the alpha values below tell the arrow's shape from the space beside it.
        popup->render(&image, {}, {}, QWidget::DrawChildren);
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "beside the arrow stays bare";
        // The sample lies three pixels below the tip, inside the arrow, because the point itself
        // may be covered only in part.
        EXPECT_GT(qAlpha(image.pixel(popup->arrowTip() + QPoint(0, 3))), 0) << "the arrow is drawn";
        // The pictures are written only when the variable names a folder, so a normal run leaves
        // no files behind.
        if (const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR"); !folder.isEmpty())
            image.save(QDir(folder).filePath(dark ? "browser-view-options-arrow-dark.png"
                                                  : "browser-view-options-arrow-light.png"));
    }
    popup->close();
}

// The list and the grid, light and dark, grouped and not, for a person to look at.
TEST_F(BrowserViewTest, RendersListAndGrid) {
    QList<MTPObject> objects = mixedFolder();
    // The long name makes the cut in the middle visible, and its own day adds to the date sections
    // in the grouped pictures.
    objects.append(object(8, "a very long file name that has to be cut somewhere in the middle.png", false,
                          64'000'000, day(3)));
    for (const QString mode : {"list", "grid"})
        for (const bool grouped : {false, true}) {
            Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
            Setting<bool>(BrowserSettingKeys::groupByDate).set(grouped);
            show(objects);
            browser.select({2, 3});
            BrowserView& shown = screen();
            const QString name = QStringLiteral("browser-%1%2").arg(mode, grouped ? "-grouped" : "");
            for (const bool dark : {false, true}) {
                // The test can only tell that something was rendered. The name is made of mode and
                // grouping, such as "browser-grid-grouped", so the four layouts can be told apart.
                const QImage image = render::renderInAppearance(shown, name, dark);
                EXPECT_FALSE(image.isNull());
            }
        }
}

// Sorting and grouping a large folder is costly, so a click must not repeat either. The browser
// counts both, which lets the test see work that would not change the result.
TEST_F(BrowserViewTest, ClicksSelectWithoutSortingOrGroupingTheFolderAgain) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    show(mixedFolder());
    BrowserView& shown = screen();
    FileGridView* grid = shown.fileArea()->grid();
    const QList<quint32> tiles = grid->shownTiles();
    // The counts are taken after the listing is shown, so the work of the first layout is left out
    // and only differences matter below.
    const quint64 sorts = browser.sortCount();
    const quint64 sectionings = browser.sectioningCount();

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->tileRect(5).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, grid->tileRect(4).center());
    browser.select({1, 2, 3});
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{1, 2, 3}));
    EXPECT_EQ(browser.sortCount(), sorts);
    EXPECT_EQ(browser.sectioningCount(), sectionings);
    EXPECT_EQ(grid->shownTiles(), tiles);

    // A change of the order is one sorting and one grouping; of the grouping alone, one grouping.
    preferences->setSortDirectionRaw(QStringLiteral("descending"));
    EXPECT_EQ(browser.sortCount(), sorts + 1);
    EXPECT_EQ(browser.sectioningCount(), sectionings + 1);
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
    // Switching the grouping keeps the order, so the sort count stands still while the sectioning
    // count goes up by one, to two above the start.
    EXPECT_EQ(browser.sortCount(), sorts + 1);
    EXPECT_EQ(browser.sectioningCount(), sectionings + 2);
    EXPECT_THAT(grid->shownTiles(), ::testing::ElementsAre(1, 6, 4, 3, 5, 2));
}

// Tiles with a second line need more height. It is decided for a section as a whole, so its rows
// line up, and the other sections stay as low as before.
TEST_F(BrowserViewTest, GridRowsWithAGameTitleAreTallerThanRowsWithout) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    services.games = [] { return QList<BrowserGameTitle>{{"0100000000010000", "Some Game"}}; };
    // Both listings below are shown at this same path, so the difference in height comes from the
    // folder names and not from the place.
    const QList<RemotePathComponent> contents{{7, "atmosphere"}, {8, "contents"}};
    // Only folders carry titles: the folders' section is the tall one, the days' are not.
    show({object(1, "0100000000010000", true), object(2, "Saves", true), object(3, "a.txt", false, 1, day(1)),
          object(4, "b.txt", false, 1, day(2))},
         BrowserLoadPhase::idle(), contents);
    FileGridView* grid = screen().fileArea()->grid();
    EXPECT_EQ(grid->tileContent(1)->subtitle, QStringLiteral("Some Game"));
    // Saves has no title of its own but shares a section with the folder that has one, so it gets
    // the same taller tile.
    EXPECT_EQ(grid->tileRect(2).height(), grid->tileRect(1).height()) << "one height for the whole section";
    EXPECT_GT(grid->tileRect(1).height(), grid->tileRect(3).height());
    EXPECT_EQ(grid->tileRect(3).height(), grid->tileRect(4).height());

    // Folders that name no known game are as high as the files.
    show({object(2, "Saves", true), object(3, "a.txt", false, 1, day(1))}, BrowserLoadPhase::idle(),
         contents);
    EXPECT_EQ(grid->tileRect(2).height(), grid->tileRect(3).height());
}

// The empty folder, the failure card, the loading card and the drop overlay, and the view options.
TEST_F(BrowserViewTest, RendersPlaceholdersCardsAndOverlay) {
    BrowserView& shown = screen({700, 460});
    show({});
    EXPECT_FALSE(render::renderInAppearance(shown, "browser-empty", false).isNull());

    show({},
         BrowserLoadPhase::failed(QStringLiteral("The device stopped answering while the folder was read.")));
    EXPECT_FALSE(render::renderInAppearance(shown, "browser-failed", true).isNull());
    show({}, BrowserLoadPhase::loading());
    EXPECT_FALSE(render::renderInAppearance(shown, "browser-loading", false).isNull());
    show(mixedFolder());
    shown.setDropTargeted(true);
    EXPECT_FALSE(render::renderInAppearance(shown, "browser-drop", true).isNull());
    // The overlay covers the screen while a drop is targeted, so it is put away before the popup
    // is opened.
    shown.setDropTargeted(false);
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    // The grid is chosen just before, so the popup is pictured with its thumbnail slider. It is a
    // window of its own and is therefore rendered in place of the screen.
    QWidget* popup = shown.showViewOptions();
    EXPECT_FALSE(render::renderInAppearance(*popup, "browser-view-options", false).isNull());
    popup->close();
}

} // namespace
} // namespace kestrune::testing
