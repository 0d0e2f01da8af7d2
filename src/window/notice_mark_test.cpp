// The mark the window's notice card wears for the notices the app makes while it runs: texts
// counted, formatted or taken from an error, which no list of fixed texts can know. Each is made by
// the real flow on the simulated console and read off the card the window shows.
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "preview/device_drag_controller.h"
#include "testing/local_test_files.h"
#include "transfer_engine/transfer_engine.h"
#include "window/testing/main_root_view_fixture.h"

#include <QFile>
#include <functional>
#include <ostream>
#include <string>

namespace kestrune::window_testing {
namespace {

using State = TransferQueueItem::State;

const char* const checkMark = "checkmark.circle.fill";
const char* const warningSign = "exclamationmark.triangle.fill";

class NoticeMarkTest;

struct NoticeCase {
    const char* name;
    // Makes the notice through the app's own flow; the window is shown and nothing is connected.
    std::function<void(NoticeMarkTest&)> make;
    // The notice the flow shows, in the language of now.
    std::function<QString()> text;
    const char* symbol;
};

void PrintTo(const NoticeCase& c, std::ostream* out) {
    *out << c.name;
}

class NoticeMarkTest : public MainRootViewTest, public ::testing::WithParamInterface<NoticeCase> {
public:
    // What the cases drive.
    using MainRootViewTest::browser;
    using MainRootViewTest::console;
    using MainRootViewTest::transferCommands;

    void TearDown() override {
        drag.reset();
        MainRootViewTest::TearDown();
    }

    // Two files on the console, listed by the browser.
    void connectWithFiles() {
        testing::writeFile(console->consolePath(QStringLiteral("a.txt")), testing::pattern(1000));
        testing::writeFile(console->consolePath(QStringLiteral("b.txt")), testing::pattern(2000));
        connectAndOpen();
    }

    // Both files run again from the queue (the retry the transfer card offers), the second to a
    // folder that cannot be made where a file stands.
    void retryDownloads(bool secondFails) {
        connectWithFiles();
        if (HasFatalFailure())
            return;
        const QString taken = console->dataPath(QStringLiteral("taken"));
        testing::writeFile(taken, "a file");
        TransferEngine& engine = *console->engine;
        const QList<QUuid> ids = engine.prepareTransferQueue(
            {testing::downloadRequest(*console, console->object(QStringLiteral("a.txt")),
                                      console->dataPath(QStringLiteral("a.txt"))),
             testing::downloadRequest(*console, console->object(QStringLiteral("b.txt")),
                                      secondFails ? taken + QStringLiteral("/b.txt")
                                                  : console->dataPath(QStringLiteral("b.txt")))},
            TransferQueueItem::Purpose::fileTransfer);
        ASSERT_EQ(ids.size(), 2);
        engine.markQueueItems(ids, State::failed);
        transferCommands->retryTransfers(ids);
        ASSERT_TRUE(
            pumpUntil([&] { return !engine.isTransferring() && !console->model->hasOperationTask(); }));
    }

    // The drag of device files out of the browser, as the window's file area starts it.
    void makeDrag(std::function<bool()> browserIsLoading = [] { return false; }) {
        drag = std::make_unique<DeviceDragController>(
            DeviceDragController::Services{*console->model, std::move(browserIsLoading),
                                           [this] { return console->engine->transferGeneration(); }},
            DeviceDragController::Options{console->dataPath(QStringLiteral("drag")), {}, 100});
    }

    std::unique_ptr<DeviceDragController> drag;
};

const NoticeCase cases[] = {
    {"a retry where every item completes", [](NoticeMarkTest& test) { test.retryDownloads(false); },
     [] { return localized("Transfer queue completed"); }, checkMark},
    {"a retry where an item fails", [](NoticeMarkTest& test) { test.retryDownloads(true); },
     [] { return TransferEngine::attentionNotice(1, 1); }, warningSign},
    {"a drag while a folder loads",
     [](NoticeMarkTest& test) {
         test.connectWithFiles();
         test.makeDrag([] { return true; });
         EXPECT_FALSE(test.drag->begin({test.console->object(QStringLiteral("a.txt"))}));
     },
     [] { return localized("Kestrune is busy; try again when the current operation ends."); }, warningSign},
    {"a drag after the console went",
     [](NoticeMarkTest& test) {
         test.connectWithFiles();
         const MTPObject listed = test.console->object(QStringLiteral("a.txt"));
         test.console->controller->disconnect(false);
         ASSERT_TRUE(pumpUntil([&] { return !test.console->controller->capturedLease(); }));
         test.makeDrag();
         EXPECT_FALSE(test.drag->begin({listed}));
     },
     [] { return MTPProtocolError::disconnected().errorDescription(); }, warningSign},
    {"a drag of a file removed on the console",
     [](NoticeMarkTest& test) {
         test.connectWithFiles();
         const MTPObject listed = test.console->object(QStringLiteral("a.txt"));
         ASSERT_TRUE(QFile::remove(test.console->consolePath(QStringLiteral("a.txt"))));
         test.makeDrag();
         ASSERT_TRUE(test.drag->begin({listed}));
         ASSERT_TRUE(pumpUntil([&] { return test.drag->phase() == DeviceDragPhase::idle; }));
         // The connection stands: the notice speaks of the file, not of a disconnect.
         EXPECT_TRUE(test.console->controller->capturedLease());
     },
     [] {
         return localizedFormat("“%1” was changed or removed on the console. Refresh the folder and drag it "
                                "again.")
             .arg(QStringLiteral("a.txt"))
             .toString();
     },
     warningSign},
    {"a delete that stops partway",
     [](NoticeMarkTest& test) {
         test.connectWithFiles();
         test.browser->select({test.console->object(QStringLiteral("a.txt")).id,
                               test.console->object(QStringLiteral("b.txt")).id});
         // The second file changed after it was listed: the checked delete leaves it alone.
         testing::writeFile(test.console->consolePath(QStringLiteral("b.txt")), testing::pattern(50));
         test.console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
         test.transferCommands->deleteSelection();
         ASSERT_TRUE(pumpUntil([&] { return !test.console->model->hasOperationTask(); }));
     },
     [] { return localizedFormat("Deleted %1 of %2; remaining items were not changed.").arg(1).arg(2); },
     warningSign},
};

TEST_P(NoticeMarkTest, TheCardWearsTheMarkOfWhatTheNoticeReports) {
    const NoticeCase& c = GetParam();
    c.make(*this);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pumpUntil([&] { return view->noticeCard() && view->noticeCard()->isVisible(); }));
    finishMotion(*view);
    NoticeCard* card = view->noticeCard();
    const std::optional<QString> notice = console->model->noticeMessage();
    ASSERT_TRUE(notice.has_value());
    if (c.text) {
        EXPECT_EQ(notice->toStdString(), c.text().toStdString());
    }
    EXPECT_EQ(card->accessibleName(), *notice);
    const auto* mark = card->findChild<ContextualSymbol*>(QStringLiteral("noticeMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->name().toStdString(), std::string(c.symbol)) << notice->toStdString();
    const ThemeColor& tint =
        QLatin1String(c.symbol) == QLatin1String(checkMark) ? MTPTheme::success() : MTPTheme::warning();
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    for (const bool dark : {false, true}) {
        EXPECT_EQ(mark->colour().resolved(dark), tint.resolved(dark));
        EXPECT_FALSE(
            render::renderInAppearance(*card, QStringLiteral("notice-") + QString::fromStdString(name), dark)
                .isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(RunTimeNotices, NoticeMarkTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) {
                             std::string name;
                             bool upper = true;
                             for (const char letter : std::string(info.param.name)) {
                                 if (letter == ' ') {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper ? char(std::toupper(letter)) : letter;
                                 upper = false;
                             }
                             return name;
                         });

} // namespace
} // namespace kestrune::window_testing
