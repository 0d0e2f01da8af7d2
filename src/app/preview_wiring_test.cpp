#include "app/app_test_support.h"
#include "app/preview_wiring.h"
#include "base/feature_temporary_directory.h"
#include "browser/browser_view_model.h"
#include "connection/device_session_controller.h"
#include "preview/preview_controller.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_filmstrip_tile.h"
#include "preview/preview_sharing.h"
#include "preview/preview_viewer.h"
#include "preview/quick_look_sheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QUuid>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::testing {
namespace {

using Mode = AppConfiguration::Mode;

// A per-use folder under the container's temporary root, last changed that long ago.
QString useFolder(ContainerOnSimulator& fixture, const char* feature, std::chrono::seconds age) {
    const QString folder = featureTemporaryDirectory(fixture.data.filePath(QStringLiteral("temporary")),
                                                     QString::fromUtf8(feature));
    const qint64 when = QDateTime::currentSecsSinceEpoch() - age.count();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
    return folder;
}

// Connects to a console holding one text file and selects it in the browser.
bool connectWithNotesSelected(ContainerOnSimulator& fixture) {
    QFile file(fixture.consolePath(QStringLiteral("notes.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write("on the console") < 0)
        return false;
    file.close();
    if (!fixture.startAndConnect())
        return false;
    BrowserViewModel& browser = fixture.container->browser();
    if (!pumpUntil([&] { return !browser.state().objects.isEmpty(); }))
        return false;
    for (const MTPObject& each : browser.state().objects)
        if (each.name == QStringLiteral("notes.txt"))
            browser.select({each.id});
    return !browser.state().selection.isEmpty();
}

TEST(PreviewWiring, EveryStartSweepsWhatEarlierRunsLeftAndKeepsItsOwn) {
    for (const Mode mode : {Mode::staging, Mode::switchSimulator, Mode::demo, Mode::test}) {
        SCOPED_TRACE(modeName(mode).toStdString());
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        setup.allowExternalEffects = false;
        ContainerOnSimulator fixture(setup);
        const QString old = useFolder(fixture, TemporaryFeature::quickLook, std::chrono::hours(25));
        const QString recent = useFolder(fixture, TemporaryFeature::sharing, std::chrono::seconds(5));
        const QString translation =
            fixture.data.filePath(QStringLiteral("temporary/kestrune-translation-") +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        ASSERT_TRUE(QDir().mkpath(translation));
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {time_t(QDateTime::currentSecsSinceEpoch() - 5), 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(translation).constData(), times, 0);
        fixture.container->runtime().start();
        // Made by this run once it started: never taken for a leftover.
        const QString own = featureTemporaryDirectory(fixture.data.filePath(QStringLiteral("temporary")),
                                                      QString::fromUtf8(TemporaryFeature::quickLook));
        ASSERT_EQ(fixture.detached.size(), 1u);
        for (const std::function<void()>& work : fixture.detached)
            work();
        EXPECT_FALSE(QFileInfo::exists(old));
        EXPECT_FALSE(QFileInfo::exists(recent)) << "an earlier run's folder goes whatever its age";
        EXPECT_FALSE(QFileInfo::exists(translation));
        EXPECT_TRUE(QFileInfo::exists(own));
        ASSERT_TRUE(fixture.stop());
    }
    settle();
}

TEST(PreviewWiring, ThePreviewReadsTheBrowserAndForgetsItsListWithTheConnection) {
    ContainerOnSimulator fixture;
    for (const char* name : {"a.png", "b.png"}) {
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(fixture.consolePath(QString::fromUtf8(name)), "PNG"));
    }
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    BrowserViewModel& browser = container.browser();
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(browser.state().objects.begin(), browser.state().objects.end(),
                           [](const MTPObject& each) { return each.name == QStringLiteral("b.png"); });
    }));
    quint32 shown = 0;
    for (const MTPObject& each : browser.state().objects)
        if (each.name == QStringLiteral("b.png"))
            shown = each.id;
    browser.select({shown});

    PreviewController& preview = container.preview();
    preview.quickLookSelection();
    ASSERT_TRUE(pumpUntil([&] { return preview.previewItem().has_value(); }));
    EXPECT_EQ(preview.previewItem()->object.id, shown);
    EXPECT_EQ(preview.previewNavigationObjects().size(), 2);
    EXPECT_TRUE(preview.previewItem()->path.startsWith(
        fixture.data.filePath(QStringLiteral("temporary/Quick Look/"))));

    container.sessionController().disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return preview.previewNavigationObjects().isEmpty(); }));
    EXPECT_TRUE(preview.previewItem()) << "the shown file stays";
    preview.closePreview();
    EXPECT_TRUE(QDir(fixture.data.filePath(QStringLiteral("temporary/Quick Look"))).isEmpty());
}

TEST(PreviewWiring, TheSheetShowsWhileThereIsAnItemAndItsDismissalEndsThePreview) {
    ContainerOnSimulator fixture;
    ASSERT_TRUE(connectWithNotesSelected(fixture));
    AppContainer& container = *fixture.container;

    QWidget window;
    PreviewSheetPresenter presenter(container.preview(), container.previewSharing(), container.fileDialogs(),
                                    window);
    EXPECT_EQ(presenter.sheet(), nullptr);
    container.preview().quickLookSelection();
    ASSERT_TRUE(pumpUntil([&] { return presenter.sheet() != nullptr; }));
    EXPECT_EQ(presenter.sheet()->shownItem().object.name, QStringLiteral("notes.txt"));

    // A shared copy outlives the sheet and the preview: a paste may come later.
    presenter.sheet()->shareButton()->click();
    ASSERT_NE(presenter.sheet()->shareMenu(), nullptr);
    presenter.sheet()->shareMenu()->actions().first()->trigger();
    ASSERT_TRUE(pumpUntil([&] { return container.previewSharing().sharedPaths().size() == 1; }));
    const QString shared = container.previewSharing().sharedPaths().first();
    EXPECT_TRUE(shared.startsWith(fixture.data.filePath(QStringLiteral("temporary/Sharing/"))));

    presenter.sheet()->reject();
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_FALSE(container.preview().previewItem());
    EXPECT_TRUE(QDir(fixture.data.filePath(QStringLiteral("temporary/Quick Look"))).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(shared));

    // The run-time stop releases it.
    ASSERT_TRUE(fixture.stop());
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_TRUE(QDir(fixture.data.filePath(QStringLiteral("temporary/Sharing"))).isEmpty());
}

// However the sheet was opened, a file stands at the same place among the same files; on its way
// it is already named and counted, with nothing of the last file under its name.
// Opened on a picture the sheet steps through the pictures, the same list from every picture;
// opened on a document it steps through every file, and a picture reached from there is named,
// counted and described in that list while it loads and once it is shown.
TEST(PreviewWiring, APictureStepsThroughThePicturesAndADocumentThroughEveryFile) {
    ContainerOnSimulator fixture;
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (const char* name : {"a.png", "b.png"})
        ASSERT_TRUE(image.save(fixture.consolePath(QString::fromUtf8(name)), "PNG"));
    for (const char* name : {"notes.txt", "utf16.txt", "z.log"}) {
        QFile file(fixture.consolePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("words");
    }
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    BrowserViewModel& browser = container.browser();
    ASSERT_TRUE(pumpUntil([&] { return browser.state().objects.size() >= 5; }));
    const auto idOf = [&](const QString& name) {
        for (const MTPObject& each : browser.state().objects)
            if (each.name == name)
                return each.id;
        return quint32(0);
    };
    QWidget window;
    PreviewSheetPresenter presenter(container.preview(), container.previewSharing(), container.fileDialogs(),
                                    window);
    const auto open = [&](const QString& name) {
        browser.select({idOf(name)});
        container.preview().quickLookSelection();
        return pumpUntil([&] { return presenter.sheet() && !presenter.sheet()->showsPreparing(); });
    };

    const struct {
        const char* name;
        const char* position;
    } pictures[] = {{"a.png", "1 of 2"}, {"b.png", "2 of 2"}};
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        ASSERT_TRUE(open(QString::fromUtf8(picture.name)));
        EXPECT_EQ(presenter.sheet()->positionText(), QString::fromUtf8(picture.position));
        EXPECT_TRUE(presenter.sheet()->showsFilmstrip());
        EXPECT_EQ(presenter.sheet()->filmstripTiles().size(), 2);
        presenter.sheet()->reject();
    }

    ASSERT_TRUE(open(QStringLiteral("utf16.txt")));
    EXPECT_EQ(presenter.sheet()->positionText(), QStringLiteral("4 of 5"));
    EXPECT_EQ(presenter.sheet()->filmstripTiles().size(), 5);
    presenter.sheet()->filmstripTiles().first()->click();
    EXPECT_EQ(presenter.sheet()->describedObject().name, QStringLiteral("a.png"));
    EXPECT_EQ(presenter.sheet()->nameLine()->text(), QStringLiteral("a.png"));
    EXPECT_EQ(presenter.sheet()->positionText(), QStringLiteral("1 of 5"));
    EXPECT_TRUE(presenter.sheet()->showsPreparing());
    EXPECT_EQ(presenter.sheet()->viewer()->shownText(), QString()) << "not the last file's text";
    ASSERT_TRUE(pumpUntil([&] {
        return presenter.sheet()->shownItem().object.name == QStringLiteral("a.png") &&
               !presenter.sheet()->showsPreparing();
    }));
    EXPECT_EQ(presenter.sheet()->positionText(), QStringLiteral("1 of 5")) << "the list it was opened with";
    EXPECT_EQ(presenter.sheet()->filmstripTiles().size(), 5);
    presenter.sheet()->reject();
    ASSERT_TRUE(fixture.stop());
}

// Every sheet has a save state of its own: a file saved from one sheet does not make the next sheet
// say "Saved" for a file never saved.
TEST(PreviewWiring, ASecondSheetAfterASaveOffersToSaveAgain) {
    ContainerOnSimulator fixture;
    ASSERT_TRUE(connectWithNotesSelected(fixture));
    AppContainer& container = *fixture.container;

    QWidget window;
    PreviewSheetPresenter presenter(container.preview(), container.previewSharing(), container.fileDialogs(),
                                    window);
    container.preview().quickLookSelection();
    ASSERT_TRUE(pumpUntil([&] { return presenter.sheet() != nullptr; }));
    const QString place = fixture.data.filePath(QStringLiteral("saved.txt"));
    container.fileDialogs().setNextAnswer(place);
    presenter.sheet()->saveButton()->click();
    ASSERT_TRUE(
        pumpUntil([&] { return presenter.sheet()->saveButton()->text() == QStringLiteral("Saved"); }));
    EXPECT_TRUE(QFileInfo::exists(place));
    presenter.sheet()->reject();
    ASSERT_EQ(presenter.sheet(), nullptr);

    container.preview().quickLookSelection();
    ASSERT_TRUE(pumpUntil([&] { return presenter.sheet() != nullptr; }));
    EXPECT_EQ(presenter.sheet()->saveButton()->text(), QStringLiteral("Save\u2026"));
    EXPECT_TRUE(presenter.sheet()->saveButton()->isEnabled());
    presenter.sheet()->reject();
    ASSERT_TRUE(fixture.stop());
}

} // namespace
} // namespace kestrune::testing
