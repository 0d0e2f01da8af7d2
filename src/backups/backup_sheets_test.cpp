#include "backups/backup_check_sheet.h"
#include "backups/backup_label_view.h"
#include "backups/backup_ops.h"
#include "backups/capture_import_preview_sheet.h"
#include "backups/core/save_backup_manifest_store.h"
#include "base/local_file_io.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/user_dialogs.h"
#include "testing/local_test_files.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "ui/button_styles.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/unseen_labels.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <latch>

namespace kestrune::testing {
namespace {

// The sheets over a feature object with no device behind it.
// A partial backup's manifest of the first schema (no receipts) planning these saves.
void writeLegacyManifest(const QString& root, const QStringList& saves) {
    SaveBackupManifest manifest;
    manifest.id = QUuid::createUuid();
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    manifest.schemaVersion = 1;
    manifest.status = SaveBackupManifest::Status::partial;
    for (const QString& save : saves) {
        SaveBackupManifest::Entry entry;
        entry.id = QUuid::createUuid();
        entry.path = save;
        entry.localPath = save;
        manifest.files.append(entry);
    }
    SaveBackupManifestStore::save(manifest, root + QStringLiteral("/Kestrune Backup Manifest.json"));
}

class BackupSheetsTest : public ::testing::Test {
protected:
    BackupSheetsTest()
        : executor(*console.engine, fileIO)
        , ops(BackupOps::Services{*console.engine, executor, fileIO, fileDialogs}) {}

    static CaptureImportPreview preview(int conflicts) {
        CaptureImportPreview shown =
            demoCaptureImport(QStringLiteral("/home/demo"), QDateTime::currentDateTimeUtc());
        shown.scan.conflictCount = conflicts;
        return shown;
    }
    static bool showsText(const QWidget& root, const QString& text) {
        for (const QLabel* label : root.findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(&root))
                return true;
        return false;
    }

    EngineConsole console;
    LocalFileIO fileIO;
    ItemExecutor executor;
    FileDialogs fileDialogs;
    UserDialogs dialogs;
    BackupOps ops;
};

TEST_F(BackupSheetsTest, PreviewSheetRendersInBothAppearancesWithItsConflictNoteOnlyWhenNeeded) {
    for (const int conflicts : {3, 0}) {
        CaptureImportPreviewSheet sheet(ops, preview(conflicts));
        sheet.resize(CaptureImportPreviewSheet::sheetWidth, sheet.sizeHint().height());
        const QString name =
            QStringLiteral("capture-import-preview-%1").arg(conflicts ? "conflicts" : "plain");
        for (const bool dark : {false, true})
            EXPECT_FALSE(render::renderInAppearance(sheet, name, dark).isNull());
        EXPECT_EQ(sheet.findChild<QWidget*>(QStringLiteral("conflictNote")) != nullptr, conflicts > 0);
        EXPECT_EQ(sheet.importButton()->text(), QStringLiteral("Import 194 Files"));
    }
}

// The preview's texts whole in every text size and language, in the application's face, the
// destination on the two lines it needs at the sheet's width: the sheet is as high as they are.
// The Spanish title ("Vista previa de la importación") once lost its end at the large size.
TEST_F(BackupSheetsTest, PreviewSheetShowsItsTextsWholeInEveryTextSizeAndLanguage) {
    render::registerInterfaceFonts();
    CaptureImportPreview shown = preview(3);
    shown.destination =
        QStringLiteral("/home/a-rather-long-user-name/Pictures/Nintendo Switch/Album imports");
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        CaptureImportPreviewSheet sheet(ops, shown);
        sheet.show();
        QApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(sheet, QStringLiteral("capture-import-preview-") + variant, dark);
        auto* path = sheet.findChild<PathLabel*>(QStringLiteral("destinationPath"));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->shownLines().size(), 2);
        EXPECT_EQ(path->shownLines().join(QString()), shown.destination);
        EXPECT_GE(path->height(), path->heightForWidth(path->width()));
        EXPECT_GE(sheet.height(), sheet.layout()->totalMinimumHeightForWidth(sheet.width()));
        const QStringList found =
            unseenLabels(sheet, [](const QLabel& label) { return qobject_cast<const PathLabel*>(&label); });
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    });
    setInterfaceSettingsStore(nullptr);
}

// A path on two lines: whole on one where it fits, broken after a "/" (or a blank) where the rest
// then fits, and too long for both, its beginning on the first line and its end on the second.
TEST(PathLabelTest, TwoLinesKeepTheBeginningAndTheEndOfAPathTooLongForThem) {
    const QFont font(QStringLiteral("Monospace"), 10);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("/home/demo/Pictures/Switch/"));
    const QString ellipsis(QChar(0x2026));
    const struct {
        QString path;
        QStringList lines; // the second, when shortened, as the end of the path it keeps
        bool shortened;
    } cases[] = {
        {QStringLiteral("/home/demo"), {QStringLiteral("/home/demo")}, false},
        {QStringLiteral("/home/demo/Pictures/Switch/Album"),
         {QStringLiteral("/home/demo/Pictures/Switch/"), QStringLiteral("Album")},
         false},
        {QStringLiteral("/home/demo/Pictures/Switch/Captures and clips/2026"),
         {QStringLiteral("/home/demo/Pictures/Switch/"), QStringLiteral("Captures and clips/2026")},
         false},
        {QStringLiteral("/home/demo/Pictures/Switch/Captures and clips/2026/December/Lantern Drift"),
         {QStringLiteral("/home/demo/Pictures/Switch/"), QStringLiteral("December/Lantern Drift")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        PathLabel label(c.path, MTPTheme::primaryText(), font);
        label.setTwoLines(true);
        label.setContentsMargins(0, 0, 0, 0);
        label.resize(width, label.heightForWidth(width));
        const QStringList lines = label.shownLines();
        EXPECT_EQ(label.heightForWidth(width), int(c.lines.size()) * metrics.height());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        EXPECT_TRUE(label.toolTip().contains(c.path)) << "whole in the tooltip";
        if (!c.shortened) {
            EXPECT_EQ(lines, c.lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.first(), c.lines.first());
        EXPECT_TRUE(lines.last().startsWith(ellipsis)) << lines.last().toStdString();
        EXPECT_TRUE(lines.last().endsWith(c.lines.last())) << lines.last().toStdString();
        EXPECT_TRUE(c.path.endsWith(lines.last().mid(1))) << lines.last().toStdString();
    }
}

// The sheet's own answer to the keys. Sent to the sheet itself, Return passes by the control that
// has the keyboard and by the application's desktop key handling, which presses a focused button:
// what the window does with it is tested under a window manager (window_manager_test.cpp).
TEST_F(BackupSheetsTest, EscapeForgetsThePreviewAndReturnImportsOnlyWhenThereIsSomethingToImport) {
    CaptureImportPreview empty = preview(0);
    empty.scan.downloads.clear();
    ops.setCaptureImportPreview(empty);
    CaptureImportPreviewSheet sheet(ops, empty);
    EXPECT_FALSE(sheet.importButton()->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(ops.captureImportPreview().has_value()) << "a disabled import does nothing";
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(ops.captureImportPreview().has_value());
}

TEST_F(BackupSheetsTest, InspectorShowsOnlyTheLatestInspection) {
    QTemporaryDir first;
    QTemporaryDir second;
    SaveBackupInspectorSheet sheet(fileIO, fileDialogs, dialogs);
    EXPECT_EQ(sheet.shown(), SaveBackupInspectorSheet::Shown::placeholder);
    // Hold the one local-file worker so both inspections queue behind it.
    std::latch release(1);
    QFuture<bool> holding = fileIO.run([&release] {
        release.wait();
        return true;
    });
    sheet.inspect(first.path());
    sheet.inspect(second.path());
    EXPECT_EQ(sheet.root(), second.path());
    EXPECT_EQ(sheet.shown(), SaveBackupInspectorSheet::Shown::inspecting);
    release.count_down();
    ASSERT_TRUE(runEventsUntil([&] { return !sheet.isInspecting(); }));
    // Neither folder has a manifest: one alert, for the second folder only.
    ASSERT_TRUE(runEventsUntil([&] { return dialogs.askedAlerts().size() == 1; }));
    QApplication::processEvents();
    EXPECT_EQ(dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(dialogs.askedAlerts().first().message, QStringLiteral("Backup inspection failed"));
    EXPECT_EQ(sheet.shown(), SaveBackupInspectorSheet::Shown::placeholder);
    EXPECT_EQ(sheet.root(), second.path());
}

TEST_F(BackupSheetsTest, InspectorReportRendersInBothAppearances) {
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    writeLegacyManifest(root, {QStringLiteral("0100000000010000/slot1/save.dat"),
                               QStringLiteral("0100000000010000/slot2/save.dat")});
    writeFile(root + QStringLiteral("/0100000000010000/slot1/save.dat"), "x");
    writeFile(root +
                  QStringLiteral(
                      "/notes/a very long file name that does not fit in one line of the sheet at all.txt"),
              "x");

    SaveBackupInspectorSheet sheet(fileIO, fileDialogs, dialogs);
    fileDialogs.setNextAnswer(root);
    sheet.chooseFolder();
    ASSERT_TRUE(runEventsUntil([&] { return !sheet.isInspecting(); }));
    ASSERT_EQ(sheet.shown(), SaveBackupInspectorSheet::Shown::report);
    EXPECT_EQ(fileDialogs.askedFolders().first().acceptLabel, QStringLiteral("Inspect"));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Backup needs attention")));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Legacy or unverified manifest")));
    sheet.resize(SaveBackupInspectorSheet::sheetWidth, 420);
    for (const bool dark : {false, true})
        EXPECT_FALSE(
            render::renderInAppearance(sheet, QStringLiteral("save-backup-inspector"), dark).isNull());

    SaveBackupInspectorSheet fresh(fileIO, fileDialogs, dialogs);
    fresh.resize(SaveBackupInspectorSheet::sheetWidth, SaveBackupInspectorSheet::minimumSheetHeight);
    for (const bool dark : {false, true})
        render::renderInAppearance(fresh, QStringLiteral("save-backup-inspector-empty"), dark);
    EXPECT_TRUE(showsText(
        fresh, QStringLiteral("Choose a backup folder to inspect its manifest and exact file inventory.")));
}

// The report of a backup with a legacy manifest, whole in every text size and language: the title
// beside the buttons and the verdict with its note wrap where they do not fit on one line. Paths
// are cut by design, whole in their tooltip.
TEST_F(BackupSheetsTest, InspectorReportShowsItsTextsWholeInEveryTextSizeAndLanguage) {
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    writeLegacyManifest(root, {QStringLiteral("0100000000010000/slot1/save.dat")});
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        SaveBackupInspectorSheet sheet(fileIO, fileDialogs, dialogs);
        sheet.inspect(root);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet.isInspecting(); }));
        ASSERT_NE(sheet.findChild<QLabel*>(QStringLiteral("legacyNote")), nullptr);
        sheet.resize(SaveBackupInspectorSheet::sheetWidth, 420);
        sheet.show();
        QApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(sheet, QStringLiteral("save-backup-inspector-") + variant, dark);
        const QStringList found =
            unseenLabels(sheet, [](const QLabel& label) { return qobject_cast<const PathLabel*>(&label); });
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    });
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune::testing
