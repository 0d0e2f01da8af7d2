#include "base/app_text_size.h"
#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_filmstrip_view.h"
#include "preview/preview_saving.h"
#include "preview/preview_sharing.h"
#include "preview/preview_sheet_rules.h"
#include "preview/preview_viewer.h"
#include "preview/quick_look_sheet.h"
#include "ui/desktop_keys.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/tab_stops.h"
#include "ui/theme_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// A preview over a list of text files, stepping at once (every file counts as cached) unless
// a request is left pending.
class SheetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (quint32 id = 1; id <= 3; ++id) {
            MTPObject object;
            object.id = id;
            object.name = QStringLiteral("note%1.txt").arg(id);
            object.size = 1000 * id;
            objects.append(object);
            PreviewItem item;
            item.id = QUuid::createUuid();
            item.object = object;
            item.path = scratch.filePath(object.name);
            QFile file(item.path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("text " + QByteArray::number(id));
            items.append(item);
        }
        shown = items[0];
    }

    QuickLookSheet::Source source() {
        return {
            [this] { return std::optional<PreviewItem>(shown); },
            [this] { return preparing; },
            [this] { return requested; },
            [this] { return list; },
            [this](quint32 id) -> std::optional<PreviewPosition> {
                for (qsizetype i = 0; i < list.size(); ++i)
                    if (list[i].id == id)
                        return PreviewPosition{int(i), int(list.size())};
                return std::nullopt;
            },
            [this] { return index() > 0; },
            [this] { return index() >= 0 && index() + 1 < list.size(); },
            [this](int step) { steps.append(step); },
            [this](quint32 id) { selected.append(id); },
            {},
        };
    }

    // The first file holds `bytes`, and the sheet shows it.
    void showTextOf(const QByteArray& bytes) {
        QFile file(items[0].path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        shown = items[0];
    }

    // The sheet on screen with the keyboard, its file read.
    static void present(QuickLookSheet& sheet) {
        sheet.resize(760, 560);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(kestrune::testing::pumpUntil(
            [&] { return QApplication::activeWindow() == &sheet && !sheet.viewer()->isLoading(); }));
    }

    // The viewer's text once it has read the file it was given.
    static QString shownText(const QuickLookSheet& sheet) {
        EXPECT_TRUE(kestrune::testing::pumpUntil([&] { return !sheet.viewer()->isLoading(); }));
        return sheet.viewer()->shownText();
    }

    qsizetype index() const {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == shown.object.id)
                return i;
        return -1;
    }

    QTemporaryDir scratch;
    QList<MTPObject> objects;
    QList<PreviewItem> items;
    QList<MTPObject> list;
    PreviewItem shown;
    bool preparing = false;
    std::optional<quint32> requested;
    QList<int> steps;
    QList<quint32> selected;
    FileDialogs dialogs;
    PreviewSaving saving{dialogs};
    std::unique_ptr<QMimeData> clipboard;
    PreviewSharing sharing{PreviewShareSystem{[this](QMimeData* data) { clipboard.reset(data); },
                                              [](const QUrl&) { return true; },
                                              [](const QString&) { return true; },
                                              [] { return QString(); },
                                              {}},
                           scratch.filePath(QStringLiteral("tmp"))};
};

QByteArray numberedLines(int count) {
    QByteArray lines;
    for (int line = 1; line <= count; ++line)
        lines += "Line " + QByteArray::number(line) + "\n";
    return lines;
}

QPlainTextEdit* textView(const QuickLookSheet& sheet) {
    return sheet.viewer()->findChild<QPlainTextEdit*>();
}

// The text is scrolled to its top and its first line shows whole there.
bool showsFirstLineWhole(const QPlainTextEdit& text) {
    const QRect first = text.cursorRect(QTextCursor(text.document()));
    return text.verticalScrollBar()->value() == text.verticalScrollBar()->minimum() && first.top() >= 0 &&
           first.bottom() < text.viewport()->height();
}

TEST_F(SheetFixture, OneFileHasNoFilmstripAndNoWayToStep) {
    list = {objects[0]};
    QuickLookSheet sheet(source(), saving, sharing, shown);
    EXPECT_FALSE(sheet.showsFilmstrip());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 1"));
    EXPECT_EQ(shownText(sheet), QStringLiteral("text 1"));
}

TEST_F(SheetFixture, FirstOfSeveralSteppingForwardOnly) {
    list = objects;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    EXPECT_TRUE(sheet.showsFilmstrip());
    ASSERT_EQ(sheet.filmstripTiles().size(), 3);
    EXPECT_TRUE(sheet.filmstripTiles()[0]->isSelected());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_TRUE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 3"));

    // The left arrow toward no file does nothing; the right one steps.
    for (const int key : {Qt::Key_Left, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sheet.viewer(), &press);
    }
    EXPECT_EQ(steps, QList<int>{1});
    sheet.filmstripTiles()[2]->click();
    EXPECT_EQ(selected, QList<quint32>{3});
}

TEST_F(SheetFixture, AFileBeingPreparedIsNamedAndDescribedWhileItLoads) {
    list = objects;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    sheet.resize(760, 560);
    sheet.show();
    EXPECT_EQ(shownText(sheet), QStringLiteral("text 1"));
    EXPECT_FALSE(sheet.showsPreparing());

    // Prepared, and then waiting for another device operation: either way the wanted file is
    // what the sheet names, counts and describes, and nothing of the last one stands under it.
    for (const bool downloading : {true, false}) {
        SCOPED_TRACE(downloading ? "downloading" : "waiting");
        requested = 3;
        preparing = downloading;
        sheet.refresh();
        EXPECT_TRUE(sheet.showsPreparing());
        EXPECT_TRUE(sheet.filmstripTiles()[2]->isSelected());
        EXPECT_FALSE(sheet.filmstripTiles()[0]->isSelected());
        EXPECT_EQ(sheet.describedObject().id, 3u);
        EXPECT_EQ(sheet.nameLine()->text(), QStringLiteral("note3.txt"));
        EXPECT_EQ(sheet.positionText(), QStringLiteral("3 of 3"));
        EXPECT_EQ(sheet.metadataColumns()[1]->value(), PreviewSheetRules::metadataColumns(items[2])[1].value);
        EXPECT_EQ(sheet.viewer()->shownText(), QString());
        EXPECT_EQ(sheet.viewer()->form(), PreviewViewer::Form::none);
        // The last file's copy is not what the sheet names: it is not handed out.
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        EXPECT_FALSE(sheet.shareButton()->isEnabled());
    }

    // Back on the shown file while the download runs on: it shows again, as itself.
    requested = 1;
    preparing = true;
    sheet.refresh();
    EXPECT_EQ(sheet.nameLine()->text(), QStringLiteral("note1.txt"));
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 3"));
    EXPECT_EQ(shownText(sheet), QStringLiteral("text 1"));
    EXPECT_FALSE(sheet.showsPreparing());
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    requested.reset();
    preparing = false;
    shown = items[2];
    sheet.refresh();
    EXPECT_EQ(sheet.positionText(), QStringLiteral("3 of 3"));
    EXPECT_EQ(shownText(sheet), QStringLiteral("text 3"));
    EXPECT_FALSE(sheet.showsPreparing());
    EXPECT_TRUE(sheet.shareButton()->isEnabled());
}

// Not only a check: with KESTRUNE_RENDER_DIR set the sheet is written out for a person to look at.
TEST_F(SheetFixture, RendersAFileBeingPreparedInEachLanguageAndTextSize) {
    list = objects;
    MTPObject photo;
    photo.id = 9;
    photo.name = QStringLiteral("2024030915402100-0E7DFF8A3F7F6B1C4D33D5E0A1B2C3D4.jpg");
    photo.size = 412'345;
    list.insert(1, photo);
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        requested = photo.id;
        preparing = true;
        QuickLookSheet sheet(source(), saving, sharing, shown);
        sheet.resize(760, 560);
        sheet.show();
        for (int settle = 0; settle < 5; ++settle)
            QCoreApplication::processEvents();
        EXPECT_TRUE(sheet.showsPreparing());
        EXPECT_EQ(sheet.nameLine()->text(), photo.name);
        // The caption sits under the spinner, clear of the round buttons.
        const QWidget* caption = sheet.findChild<QWidget*>(QStringLiteral("preparingCaption"));
        ASSERT_NE(caption, nullptr);
        EXPECT_FALSE(caption->geometry().intersects(sheet.previousButton()->geometry()));
        EXPECT_FALSE(caption->geometry().intersects(sheet.nextButton()->geometry()));
        // The footer's buttons keep their whole texts; the sheet grows for them where it must.
        for (const PreviewActionButton* button : {sheet.shareButton(), sheet.saveButton()})
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(sheet, QStringLiteral("quick-look-preparing-") + variant, dark)
                    .isNull());
        requested.reset();
        preparing = false;
    });
    kestrune::testing::useEnglishInterface();
}

TEST_F(SheetFixture, ALostListKeepsTheFileButDropsFilmstripAndPosition) {
    list = objects;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    list.clear();
    sheet.refresh();
    EXPECT_FALSE(sheet.showsFilmstrip());
    EXPECT_EQ(sheet.positionText(), QString());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(shownText(sheet), QStringLiteral("text 1"));
}

TEST_F(SheetFixture, SavingLocksTheSheetAndSavedLastsUntilTheFileChanges) {
    list = objects;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    bool closed = false;
    QObject::connect(&sheet, &QDialog::rejected, [&] { closed = true; });

    dialogs.setNextAnswer(scratch.filePath(QStringLiteral("copy.txt")));
    sheet.saveButton()->click();
    ASSERT_TRUE(saving.isSaving());
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_FALSE(sheet.filmstripTiles()[1]->isEnabled());
    EXPECT_TRUE(sheet.saveButton()->isBusy());
    EXPECT_TRUE(sheet.shareButton()->isEnabled());
    for (const int key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sheet.viewer(), &press);
    }
    EXPECT_FALSE(closed);
    EXPECT_TRUE(steps.isEmpty());

    ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return !saving.isSaving(); }));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Saved"));
    EXPECT_EQ(sheet.saveButton()->symbol(), QStringLiteral("checkmark"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    shown = items[1];
    sheet.refresh();
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save…"));

    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(sheet.viewer(), &space);
    EXPECT_TRUE(closed);
}

TEST_F(SheetFixture, AFailedSaveShowsTheAlertUntilClosed) {
    list = objects;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    // A name too long to examine fails before any copy starts.
    dialogs.setNextAnswer(scratch.filePath(QString(300, QLatin1Char('x'))));
    sheet.saveButton()->click();
    auto* alert = sheet.findChild<QMessageBox*>(QStringLiteral("saveError"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Could Not Save File"));
    alert->buttons().first()->click();
    EXPECT_FALSE(saving.saveError());
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save…"));
}

TEST_F(SheetFixture, ShareCopiesAPrivateCopyThatOutlivesTheSheet) {
    list = objects;
    QString copied;
    {
        QuickLookSheet sheet(source(), saving, sharing, shown);
        sheet.shareButton()->click();
        ASSERT_NE(sheet.shareMenu(), nullptr);
        QStringList texts;
        for (QAction* action : sheet.shareMenu()->actions())
            texts.append(action->text());
        // No mail program here, so no Email.
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Copy"), QStringLiteral("Open with Default Application"),
                                      QStringLiteral("Show in File Manager")}));
        sheet.shareMenu()->actions().first()->trigger();
        ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return clipboard != nullptr; }));
        ASSERT_EQ(clipboard->urls().size(), 1);
        copied = clipboard->urls().first().toLocalFile();
        EXPECT_NE(copied, shown.path);
        EXPECT_TRUE(copied.startsWith(scratch.filePath(QStringLiteral("tmp/Sharing/"))));
    }
    QFile file(copied);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("text 1"));
}

TEST_F(SheetFixture, HeaderAndFooterDescribeTheShownFile) {
    list = objects;
    shown.object.name = QStringLiteral("A_very_long_screenshot_name_from_the_console_") +
                        QString(120, QLatin1Char('x')) + QStringLiteral("_end.txt");
    shown.object.size = 1234567;
    QuickLookSheet sheet(source(), saving, sharing, shown);
    sheet.resize(760, 560);
    sheet.show();
    const QString name = sheet.nameLine()->shownText();
    EXPECT_TRUE(name.startsWith(QStringLiteral("A_very"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("_end.txt"))) << name.toStdString();
    EXPECT_TRUE(name.contains(QChar(0x2026)));
    EXPECT_EQ(sheet.nameLine()->toolTip(), shown.object.name);

    ASSERT_EQ(sheet.metadataColumns().size(), 3);
    EXPECT_EQ(sheet.metadataColumns()[1]->label(), QStringLiteral("Size"));
    EXPECT_TRUE(sheet.metadataColumns()[1]->value().startsWith(QStringLiteral("1.2 MB")))
        << sheet.metadataColumns()[1]->value().toStdString();
    EXPECT_EQ(sheet.metadataColumns()[1]->width(), 88);
    EXPECT_EQ(sheet.metadataColumns()[2]->label(), QStringLiteral("Type"));
    EXPECT_EQ(sheet.metadataColumns()[2]->value(), QStringLiteral("TXT"));
    EXPECT_EQ(sheet.metadataColumns()[0]->width(), 148);

    // The floating buttons sit halfway down the preview, inside its edges.
    const QWidget* area = sheet.previousButton()->parentWidget();
    EXPECT_EQ(sheet.previousButton()->geometry().left(), 16);
    EXPECT_EQ(sheet.nextButton()->geometry().right(), area->width() - 17);
    EXPECT_NEAR(sheet.previousButton()->geometry().center().y(), area->height() / 2, 1);
}

QCoro::Task<std::optional<LoadedAppImage>> thumbnailOf(QString path) {
    if (path.isEmpty())
        co_return std::nullopt;
    co_return LoadedAppImage::thumbnailOfFile(path, 128);
}

// Not only a check: with KESTRUNE_RENDER_DIR set the sheet is written out for a person to look at.
// Every stop Tab makes in the sheet shows where the keyboard is, from the file past the arrows and
// the film strip to Share and Save: the strip is no stop of its own (its tiles are), and the text
// is one, ringed, only while it is longer than the page.
TEST_F(SheetFixture, EveryTabStopShowsWhereTheKeyboardIs) {
    DesktopKeys::install();
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString picturePath = scratch.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(picture.save(picturePath));
    QByteArray longText;
    for (int line = 0; line < 400; ++line)
        longText += "line " + QByteArray::number(line) + "\n";
    const struct {
        const char* what;
        QString path;
        QByteArray text;
        bool textIsAStop;
    } cases[] = {
        {"a picture", picturePath, {}, false},
        {"a short text", items[0].path, "text 1", false},
        {"a long text", items[0].path, longText, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        if (!each.text.isEmpty()) {
            QFile file(each.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(each.text);
        }
        list = objects;
        shown = items[0];
        shown.path = each.path;
        QuickLookSheet sheet(source(), saving, sharing, shown);
        sheet.resize(760, 560);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return QApplication::activeWindow() == &sheet; }));
        ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return !sheet.viewer()->isLoading(); }));
        ASSERT_TRUE(sheet.showsFilmstrip());
        QCoreApplication::processEvents();
        const QList<QWidget*> stops = kestrune::testing::tabStops(sheet);
        for (QWidget* control :
             {static_cast<QWidget*>(sheet.nextButton()), static_cast<QWidget*>(sheet.shareButton()),
              static_cast<QWidget*>(sheet.filmstripTiles().first())})
            EXPECT_TRUE(stops.contains(control)) << kestrune::testing::describe(*control).toStdString();
        const auto* text = sheet.viewer()->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(text);
        EXPECT_EQ(stops.contains(const_cast<QPlainTextEdit*>(text)), each.textIsAStop);
        const QStringList unmarked = kestrune::testing::unmarkedTabStops(sheet);
        EXPECT_TRUE(unmarked.isEmpty()) << unmarked.join(QLatin1Char('\n')).toStdString();
        sheet.hide();
    }
}

TEST_F(SheetFixture, RendersEachKindOfFileWithAndWithoutFilmstripInBothAppearances) {
    QImage picture(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(40 + x / 4, 90 + y / 4, 160));
    const QString picturePath = scratch.filePath(QStringLiteral("Screenshot 2024-03-09.png"));
    ASSERT_TRUE(picture.save(picturePath));
    QByteArray mp4("\x00\x00\x00\x18"
                   "ftypmp42"
                   "\x00\x00\x00\x00"
                   "mp42isom",
                   24);
    mp4.append(QByteArray(64, '\0'));
    const struct {
        const char* kind;
        QString name;
        QByteArray bytes;
    } files[] = {
        {"image", QStringLiteral("Screenshot 2024-03-09.png"), QByteArray()},
        {"video", QStringLiteral("CLIP0001.MP4"), mp4},
        {"text", QStringLiteral("readme.txt"), "Kestrune keeps the last three copies.\nLine two.\n"},
        {"other", QStringLiteral("title.nsp"), QByteArray(256, '\x01')},
    };
    QList<PreviewItem> shownItems;
    QList<MTPObject> strip;
    for (quint32 i = 0; i < 4; ++i) {
        PreviewItem item;
        item.id = QUuid::createUuid();
        item.object.id = 100 + i;
        item.object.name = files[i].name;
        item.object.size = i == 0 ? 183'204 : 1000 * (i + 1);
        item.path = i == 0 ? picturePath : scratch.filePath(files[i].name);
        if (i == 0) {
            item.pixelSize = PreviewPixelSize{640, 400};
        } else {
            QFile file(item.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(files[i].bytes);
        }
        shownItems.append(item);
        strip.append(item.object);
    }
    for (const MTPObject& each : objects)
        strip.append(each);

    for (qsizetype i = 0; i < shownItems.size(); ++i) {
#if defined(__SANITIZE_ADDRESS__)
        // A sheet shown with a film leaves GStreamer's threads and parts of Qt's video window to
        // the end of the process, where LeakSanitizer either crashes on those threads or counts
        // the parts as leaks, now and then. The film's own tests cover it under the sanitizers.
        if (i == 1)
            continue;
#endif
        for (const bool filmstrip : {false, true}) {
            shown = shownItems[i];
            list = filmstrip ? strip : QList<MTPObject>{shown.object};
            QuickLookSheet::Source withThumbnails = source();
            withThumbnails.thumbnail = [picturePath](MTPObject object) {
                return thumbnailOf(object.id == 100 ? picturePath : QString());
            };
            QuickLookSheet sheet(withThumbnails, saving, sharing, shown);
            sheet.resize(760, 560);
            sheet.show();
            for (int settle = 0; settle < 5; ++settle)
                QCoreApplication::processEvents();
            const QString name = QStringLiteral("quick-look-%1%2")
                                     .arg(QString::fromLatin1(files[i].kind),
                                          filmstrip ? QStringLiteral("-filmstrip") : QString());
            for (const bool dark : {false, true})
                EXPECT_FALSE(render::renderInAppearance(sheet, name, dark).isNull()) << name.toStdString();
            EXPECT_EQ(sheet.showsFilmstrip(), filmstrip);
            sheet.hide();
        }
    }
}

// A text longer than the sheet opens with its first line whole at the top, in every language and
// text size, and Ctrl+Home brings it back there: after the keys scrolled it, once Tab reached it,
// and after the scroll bar did, once a click gave it the keyboard.
TEST_F(SheetFixture, ALongTextOpensAtItsFirstLineAndCtrlHomeGoesBackThere) {
    list = objects;
    showTextOf(numberedLines(300));
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        QuickLookSheet sheet(source(), saving, sharing, shown);
        // As the application's view environment gives each of its windows.
        sheet.setFont(interfaceFont(12, QFont::Normal, AppTextSize::current()));
        ASSERT_NO_FATAL_FAILURE(present(sheet));
        QPlainTextEdit* text = textView(sheet);
        ASSERT_TRUE(text);
        QScrollBar* bar = text->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_TRUE(showsFirstLineWhole(*text));
        for (const bool dark : {false, true})
            render::renderInAppearance(sheet, QStringLiteral("quick-look-long-text-") + variant, dark);

        QWindow* window = sheet.windowHandle();
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), text) << "Tab goes from the file into its text";
        QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(bar->value(), bar->maximum());
        QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_TRUE(showsFirstLineWhole(*text)) << "after the keys";

        // The keyboard back on the file, and the scroll bar dragged halfway down.
        sheet.viewer()->parentWidget()->setFocus();
        bar->setValue(bar->maximum() / 2);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          text->viewport()->mapTo(&sheet, text->viewport()->rect().center()));
        ASSERT_EQ(QApplication::focusWidget(), text);
        QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_TRUE(showsFirstLineWhole(*text)) << "after the scroll bar";
        sheet.hide();
    });
    kestrune::testing::useEnglishInterface();
}

// Right as a long text opens, with the keyboard on the file (marked there), the keys that scroll a
// text scroll it: no Tab or click has to put the keyboard into the text first. A modified arrow
// scrolls nothing; a text that fits takes none of them; Space and Escape still close the sheet.
TEST_F(SheetFixture, ALongTextTakesTheScrollingKeysAsSoonAsItOpens) {
    list = objects;
    showTextOf(numberedLines(300));
    QuickLookSheet sheet(source(), saving, sharing, shown);
    ASSERT_NO_FATAL_FAILURE(present(sheet));
    QPlainTextEdit* text = textView(sheet);
    ASSERT_TRUE(text);
    QWidget* area = sheet.findChild<QWidget*>(QStringLiteral("previewArea"));
    ASSERT_EQ(QApplication::focusWidget(), area) << "the keyboard opens on the file";
    QScrollBar* bar = text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The edit's page step follows the lines shown: a page is more than a few lines.
    const auto afterKey = [&](int key, Qt::KeyboardModifiers modifiers, int from) {
        bar->setValue(from);
        QTest::keyClick(sheet.windowHandle(), Qt::Key(key), modifiers);
        EXPECT_EQ(QApplication::focusWidget(), area) << "the keyboard stays on the file";
        return bar->value();
    };
    const int end = bar->maximum();
    const int line = bar->singleStep();
    EXPECT_EQ(afterKey(Qt::Key_End, Qt::ControlModifier, 0), end) << "Ctrl+End";
    EXPECT_EQ(afterKey(Qt::Key_Home, Qt::ControlModifier, end), 0) << "Ctrl+Home";
    EXPECT_EQ(afterKey(Qt::Key_End, Qt::NoModifier, 0), end) << "End";
    EXPECT_EQ(afterKey(Qt::Key_Home, Qt::NoModifier, end), 0) << "Home";
    EXPECT_GT(afterKey(Qt::Key_PageDown, Qt::NoModifier, 0), 4 * line) << "Page Down";
    EXPECT_LT(afterKey(Qt::Key_PageUp, Qt::NoModifier, end), end - 4 * line) << "Page Up";
    EXPECT_EQ(afterKey(Qt::Key_Down, Qt::NoModifier, 10), 10 + line) << "Down";
    EXPECT_EQ(afterKey(Qt::Key_Up, Qt::NoModifier, 10), 10 - line) << "Up";
    EXPECT_EQ(afterKey(Qt::Key_Down, Qt::ShiftModifier, 10), 10) << "Shift+Down scrolls nothing";
    EXPECT_EQ(afterKey(Qt::Key_End, Qt::AltModifier, 10), 10) << "Alt+End scrolls nothing";
    EXPECT_TRUE(steps.isEmpty()) << "no key stepped to another file";

    for (const int closing : {int(Qt::Key_Space), int(Qt::Key_Escape)}) {
        if (!sheet.isVisible()) {
            ASSERT_NO_FATAL_FAILURE(present(sheet));
        }
        QTest::keyClick(sheet.windowHandle(), Qt::Key(closing));
        EXPECT_FALSE(sheet.isVisible()) << QKeySequence(closing).toString().toStdString() << " closes";
    }
}

// A text that fits its page leaves the scrolling keys to whoever else takes them.
TEST_F(SheetFixture, AShortTextTakesNoScrollingKey) {
    list = objects;
    showTextOf("First line\nSecond line\n");
    QuickLookSheet sheet(source(), saving, sharing, shown);
    ASSERT_NO_FATAL_FAILURE(present(sheet));
    ASSERT_EQ(textView(sheet)->verticalScrollBar()->maximum(), 0);
    QWidget* area = sheet.findChild<QWidget*>(QStringLiteral("previewArea"));
    for (const int key : {int(Qt::Key_Down), int(Qt::Key_PageDown), int(Qt::Key_End)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        EXPECT_FALSE(sheet.viewer()->scrollText(press)) << QKeySequence(key).toString().toStdString();
    }
    EXPECT_EQ(QApplication::focusWidget(), area);
}

// A click in the text gives it the keyboard whether or not it scrolls, so the keys copy what the
// mouse selected, or what they selected themselves. (Tab still passes over a text that fits:
// EveryTabStopShowsWhereTheKeyboardIs.)
TEST_F(SheetFixture, AClickInTheTextGivesItTheKeysThatCopy) {
    list = objects;
    const QByteArray twoLines = "First line\nSecond line\n";
    const struct {
        const char* what;
        QByteArray text;
        // Otherwise the mouse drags over the first line.
        bool keysSelectAll;
        QString copied;
    } cases[] = {
        {"a short text clicked, then Ctrl+A", twoLines, true, QStringLiteral("First line\nSecond line\n")},
        {"a short text's first line dragged over", twoLines, false, QStringLiteral("First line")},
        {"a long text's first line dragged over", numberedLines(300), false, QStringLiteral("Line 1")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        showTextOf(each.text);
        QuickLookSheet sheet(source(), saving, sharing, shown);
        ASSERT_NO_FATAL_FAILURE(present(sheet));
        QPlainTextEdit* text = textView(sheet);
        ASSERT_TRUE(text);
        ASSERT_EQ(text->verticalScrollBar()->maximum() > 0, each.text.size() > twoLines.size());
        QGuiApplication::clipboard()->clear();
        QWindow* window = sheet.windowHandle();
        const QRect first = text->cursorRect(QTextCursor(text->document()));
        const auto inWindow = [&](int x) {
            return text->viewport()->mapTo(&sheet, QPoint(x, first.center().y()));
        };
        const QPoint lineEnd = inWindow(text->viewport()->width() - 4);
        if (each.keysSelectAll) {
            QTest::mouseClick(window, Qt::LeftButton, {}, lineEnd);
        } else {
            QTest::mousePress(window, Qt::LeftButton, {}, inWindow(first.left()));
            QTest::mouseMove(window, lineEnd);
            QTest::mouseRelease(window, Qt::LeftButton, {}, lineEnd);
        }
        EXPECT_EQ(QApplication::focusWidget(), text);
        if (each.keysSelectAll)
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), each.copied);
        sheet.hide();
    }
}

} // namespace
