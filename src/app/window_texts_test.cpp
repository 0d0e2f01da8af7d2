// The assembled window under a window manager (see window_manager_test.cpp): every text of the
// window, its sheets and its cards seen whole, at every text size and in every language.

#include "app/backup_wiring.h"
#include "app/testing/window_under_manager.h"
#include "backups/backup_check_sheet.h"
#include "backups/backup_label_view.h"
#include "backups/backup_ops.h"
#include "backups/capture_import_preview_sheet.h"
#include "testing/stalling_link.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"
#include "window/operation_progress_card.h"
#include "window/reliability_warning_card.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_row.h"

#include <QTextDocumentFragment>
#include <QToolBar>

namespace kestrune::testing {
namespace {

// What of `widget` can be seen: its rectangle cut by every ancestor's up to `top`, or, inside a
// scrolled area, up to the area's viewport (what the viewport cuts is reached by scrolling).
QRect visibleRect(const QWidget* widget, const QWidget* top) {
    QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != top;
         above = above->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(above->parentWidget());
        if (area && area->viewport() == above)
            return shown;
        shown &= QRect(above->mapTo(top, QPoint(0, 0)), above->size());
    }
    return shown & top->rect();
}

// The width a label's text needs on one line, rich text laid out as the label does.
int oneLineWidth(const QLabel& label) {
    if (label.textFormat() == Qt::RichText ||
        (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setDocumentMargin(0);
        document.setHtml(label.text());
        return int(std::ceil(document.idealWidth()));
    }
    int widest = 0;
    for (const QString& line : label.text().split(QLatin1Char('\n')))
        widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
    return widest;
}

// Every shown text of `top` that is not seen whole: a label narrower or lower than its text, a
// wrapped word wider than its label, a path lower than its lines, a transfer row's bytes and rate
// cut, a button smaller than its text and frame need, a part cut by the window's edge or by a
// parent that does not scroll; and every two parts drawn over each other. A path too long for its
// lines is shortened by design, whole in its tooltip, as are a row's name and error.
QStringList unseenTexts(const QWidget* top) {
    QStringList found;
    const auto where = [top](const QWidget* widget, const QString& text) {
        const QRect shown = shownRect(widget, top);
        return QStringLiteral("%1 \"%2\" %3x%4 at %5,%6")
            .arg(QString::fromLatin1(widget->metaObject()->className()), text)
            .arg(widget->width())
            .arg(widget->height())
            .arg(shown.x())
            .arg(shown.y());
    };
    for (const QWidget* widget : top->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(top) || widget->isWindow() ||
            widget->objectName() == QLatin1String("announcement"))
            continue;
        if (const auto* row = qobject_cast<const TransferQueueRow*>(widget)) {
            const std::optional<QString> detail = TransferQueueRowRules::detailLine(row->item());
            if (detail && !TransferQueueRowRules::detailIsError(row->item()) &&
                row->shownDetail().join(QLatin1Char(' ')) != *detail)
                found.append(QStringLiteral("cut short: ") +
                             where(row, row->shownDetail().join(QStringLiteral(" | "))));
            if (row->shownStatus().join(QLatin1Char(' ')) != TransferQueueRowRules::look(row->item()).status)
                found.append(QStringLiteral("cut short: ") +
                             where(row, row->shownStatus().join(QStringLiteral(" | "))));
        }
        if (const auto* path = qobject_cast<const PathLabel*>(widget)) {
            if (path->height() < path->heightForWidth(path->width()))
                found.append(QStringLiteral("lower than its lines: ") + where(path, path->shownText()) +
                             QStringLiteral(" needs %1").arg(path->heightForWidth(path->width())));
        } else if (const auto* label = qobject_cast<const QLabel*>(widget);
                   label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect().marginsRemoved(
                QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
            if (const auto* themed = qobject_cast<const ThemedLabel*>(label);
                themed && themed->shownText() != themed->text() &&
                QTextDocumentFragment::fromHtml(themed->toolTip()).toPlainText() != themed->text()) {
                found.append(QStringLiteral("cut short: ") + where(label, label->text()));
            } else if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    found.append(QStringLiteral("lower than its lines: ") + where(label, label->text()) +
                                 QStringLiteral(" needs %1").arg(label->heightForWidth(label->width())));
                if (!Qt::mightBeRichText(label->text()))
                    for (const QString& word :
                         label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                        if (label->fontMetrics().horizontalAdvance(word) > room.width())
                            found.append(QStringLiteral("a word wider than it: ") + where(label, word));
            } else if (!qobject_cast<const ThemedLabel*>(label) ||
                       qobject_cast<const ThemedLabel*>(label)->elideMode() == Qt::ElideNone) {
                if (oneLineWidth(*label) > room.width())
                    found.append(QStringLiteral("narrower than its text: ") + where(label, label->text()) +
                                 QStringLiteral(" needs %1").arg(oneLineWidth(*label)));
                const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
                if (label->fontMetrics().height() * lines > room.height() + 1)
                    found.append(QStringLiteral("lower than its text: ") + where(label, label->text()));
            }
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
            button && !button->text().isEmpty() && !qobject_cast<const QToolButton*>(button)) {
            const QSize needs = button->sizeHint();
            if (button->width() < needs.width() || button->height() < needs.height())
                found.append(QStringLiteral("text touching its frame: ") + where(button, button->text()) +
                             QStringLiteral(" needs %1x%2").arg(needs.width()).arg(needs.height()));
            // A push button the style draws: its label centred with room to each side.
            if (qobject_cast<const QPushButton*>(button) && !button->layout()) {
                QString shown = button->text();
                shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
                const int label = button->fontMetrics().horizontalAdvance(shown) +
                                  (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
                if ((button->width() - label) / 2 < pushButtonLabelInset - 1)
                    found.append(QStringLiteral("text touching its frame: ") + where(button, button->text()) +
                                 QStringLiteral(" (%1 of %2 for the label)").arg(label).arg(button->width()));
            }
        }
        const QRect whole(widget->mapTo(top, QPoint(0, 0)), widget->size());
        if (visibleRect(widget, top) != whole) {
            const auto* label = qobject_cast<const QLabel*>(widget);
            const auto* button = qobject_cast<const QAbstractButton*>(widget);
            if ((label && !label->text().isEmpty()) || (button && !button->text().isEmpty()))
                found.append(QStringLiteral("cut by its window or parent: ") +
                             where(widget, label ? label->text() : button->text()));
        }
    }
    return found + overlaps(top);
}

// The interface in one language for the life of a test; English again after it.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const char* language) { set(language); }
    ~InterfaceLanguage() { set("en"); }
    static void set(const char* language) {
        interfaceSettingsStore()->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        QCoreApplication::processEvents();
    }
};

struct Look {
    const char* size;
    const char* language;
    QString name() const { return QStringLiteral("%1-%2").arg(QLatin1String(size), QLatin1String(language)); }
};
const Look looks[] = {{"default", "en"}, {"large", "en"}, {"default", "ru"}, {"large", "ru"}};

// The settings window as it is open, and every page of it seen whole: on the screen, each text in
// its room, nothing drawn over anything.
void expectSettingsWhole(ShownWindow& window, const QString& name, bool everyPage) {
    SettingsWindowFrame* settings = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (settings = activeSettings(window)) != nullptr; }));
    auto* view = qobject_cast<SettingsView*>(settings->content());
    ASSERT_TRUE(view);
    for (QAction* page : view->findChildren<QAction*>()) {
        if (!page->objectName().endsWith(QLatin1String("Destination")) || (!everyPage && !page->isChecked()))
            continue;
        SCOPED_TRACE(page->objectName().toStdString());
        page->trigger();
        // The page that left has faded out, the new one in, and the window has taken its size.
        ASSERT_TRUE(pumpUntil([&] {
            const QList<QWidget*> leaving =
                settings->findChildren<QWidget*>(QStringLiteral("settingsLeavingPage"));
            const QList<QVariantAnimation*> moving = settings->findChildren<QVariantAnimation*>(
                QLatin1String(SettingsContentTransition::animationName));
            return std::none_of(leaving.begin(), leaving.end(),
                                [](const QWidget* each) { return each->isVisible(); }) &&
                   std::none_of(moving.begin(), moving.end(), [](const QVariantAnimation* each) {
                       return each->state() == QAbstractAnimation::Running;
                   });
        }));
        // The layouts that follow the new page have run.
        settle();
        const QRect available = settings->screen()->availableGeometry();
        // The window manager places and frames the window in its own time.
        EXPECT_TRUE(pumpUntil([&] { return available.contains(settings->frameGeometry()); }))
            << "frame " << settings->frameGeometry().y() << "+" << settings->frameGeometry().height()
            << " on " << available.height();
        const QStringList found = unseenTexts(settings);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        // A page is scrolled only when the window reaches down to the screen's bottom (it keeps its
        // top where it is).
        const QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        if (bar->maximum() > 0) {
            EXPECT_GE(settings->frameGeometry().bottom(), available.bottom() - 8)
                << "the page scrolls by " << bar->maximum() << " in a window reaching down to "
                << settings->frameGeometry().bottom() << " on " << available.bottom();
        }
        screenshot(QStringLiteral("settings-%1-%2").arg(name, page->objectName()));
    }
}

// Settings at every text size and in both languages, every page seen whole; and opened again after
// the text size was changed in it, as a user does.
TEST_F(WindowUnderManager, SettingsShowsEveryPageWholeInEveryLook) {
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name().toStdString());
        ShownWindow window(look.size);
        InterfaceLanguage language(look.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(window, look.name(), true));
        window.assembly->settingsWindow().window()->close();
    }
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        ShownWindow window("default");
        InterfaceLanguage shown(language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        Setting<QString>(settingsDestinationKey).set(QStringLiteral("appearance"));
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(
            expectSettingsWhole(window, QStringLiteral("switched-%1").arg(QLatin1String(language)), false));
        interfaceSettingsStore()->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(
            window, QStringLiteral("switched-large-%1").arg(QLatin1String(language)), false));
        const QPointer<SettingsWindowFrame> open(window.assembly->settingsWindow().window());
        open->close();
        ASSERT_TRUE(pumpUntil([&] { return !open; }));
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(
            window, QStringLiteral("reopened-large-%1").arg(QLatin1String(language)), true));
    }
}

// The page that left has faded out, the new one in.
void waitForPageChange(const SettingsWindowFrame& settings) {
    ASSERT_TRUE(pumpUntil([&] {
        const QList<QWidget*> leaving =
            settings.findChildren<QWidget*>(QStringLiteral("settingsLeavingPage"));
        const QList<QVariantAnimation*> moving = settings.findChildren<QVariantAnimation*>(
            QLatin1String(SettingsContentTransition::animationName));
        return std::none_of(leaving.begin(), leaving.end(),
                            [](const QWidget* each) { return each->isVisible(); }) &&
               std::none_of(moving.begin(), moving.end(), [](const QVariantAnimation* each) {
                   return each->state() == QAbstractAnimation::Running;
               });
    }));
}

// Every place a window's frame takes while it is watched, other than where it started.
class FrameMoves final : public QObject {
public:
    explicit FrameMoves(QWidget& window)
        : window_(window)
        , start_(window.frameGeometry().topLeft()) {
        window.installEventFilter(this);
    }
    QList<QPoint> moves;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Move &&
            window_.frameGeometry().topLeft() != start_)
            moves.append(window_.frameGeometry().topLeft());
        return false;
    }

private:
    QWidget& window_;
    QPoint start_;
};

// Clicking one page button after another keeps the settings window's top left and its page buttons
// where they are, so the next button is still under the pointer: the window grows and shrinks at its
// bottom, no lower than the screen's bottom (a longer page scrolls there). Where it opened, and
// moved down to the screen's bottom.
TEST_F(WindowUnderManager, SettingsKeepsItsTopLeftAndPageButtonsWhenThePageChanges) {
    for (const Look& look : {Look{"default", "en"}, Look{"large", "ru"}}) {
        SCOPED_TRACE(look.name().toStdString());
        ShownWindow window(look.size);
        InterfaceLanguage language(look.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        Setting<QString>(settingsDestinationKey).set(QStringLiteral("general"));
        window.assembly->settingsWindow().show();
        SettingsWindowFrame* settings = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (settings = activeSettings(window)) != nullptr; }));
        auto* view = qobject_cast<SettingsView*>(settings->content());
        ASSERT_TRUE(view);
        const QRect available = settings->screen()->availableGeometry();
        // Framed and placed by the window manager, in its own time.
        ASSERT_TRUE(pumpUntil([&] {
            return settings->frameGeometry().height() > settings->height() &&
                   available.contains(settings->frameGeometry());
        }));
        QList<QToolButton*> buttons;
        for (SettingsDestination destination : allSettingsDestinations) {
            auto* button = view->toolbar()->findChild<QToolButton*>(settingsDestinationRawValue(destination) +
                                                                    QStringLiteral("DestinationButton"));
            ASSERT_TRUE(button);
            buttons.append(button);
        }
        // The first page again at the end: the window shrinks back at its bottom.
        buttons.append(buttons.first());
        for (const bool low : {false, true}) {
            SCOPED_TRACE(low ? "moved down" : "where it opened");
            if (low) {
                // As low as it fits whole: a taller page has no more room below.
                const QPoint target(settings->x(),
                                    available.bottom() + 1 - settings->frameGeometry().height());
                settings->move(target);
                ASSERT_TRUE(pumpUntil([&] { return settings->frameGeometry().topLeft() == target; }));
            }
            const QPoint topLeft = settings->frameGeometry().topLeft();
            QList<QPoint> places;
            for (const QToolButton* button : buttons)
                places.append(button->mapToGlobal(QPoint(0, 0)));
            FrameMoves moves(*settings);
            for (QToolButton* button : buttons) {
                SCOPED_TRACE(button->objectName().toStdString());
                QTest::mouseClick(button, Qt::LeftButton);
                ASSERT_NO_FATAL_FAILURE(waitForPageChange(*settings));
                EXPECT_EQ(settings->frameGeometry().topLeft(), topLeft);
                for (qsizetype index = 0; index < buttons.size(); ++index)
                    EXPECT_EQ(buttons[index]->mapToGlobal(QPoint(0, 0)), places[index]) << index;
                EXPECT_TRUE(available.contains(settings->frameGeometry()))
                    << "frame " << settings->frameGeometry().y() << "+" << settings->frameGeometry().height()
                    << " on " << available.y() << "+" << available.height();
                // What the window has no room for below scrolls; the whole page shows otherwise.
                const QScrollBar* bar = view->scrollArea()->verticalScrollBar();
                if (bar->maximum() > 0) {
                    EXPECT_GE(settings->frameGeometry().bottom(), available.bottom() - 8);
                }
                screenshot(QStringLiteral("settings-kept-%1-%2-%3")
                               .arg(look.name(), low ? QStringLiteral("low") : QStringLiteral("high"),
                                    button->objectName()));
            }
            EXPECT_TRUE(moves.moves.isEmpty())
                << "moved to " << moves.moves.first().x() << "," << moves.moves.first().y();
        }
        settings->close();
    }
}

// The sheets and cards a user meets, whole in every look: the Device Doctor, the Wi-Fi window
// before and after its portal starts, the save backup inspector, the capture import's preview,
// Quick Look on a text file, and the transfer card with a notice above it.
TEST_F(WindowUnderManager, SheetsAndCardsShowTheirTextsWholeInEveryLook) {
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name().toStdString());
        ShownWindow window(look.size);
        InterfaceLanguage language(look.language);
        writeFile(window.fixture.consolePath(QStringLiteral("notes.txt")),
                  QByteArray("Saves are kept in /switch/saves.\n").repeated(40));
        ASSERT_NO_FATAL_FAILURE(window.show());
        const auto expectWhole = [&](QWidget* shown, const QString& name) {
            SCOPED_TRACE(name.toStdString());
            waitForMotionToEnd(*shown);
            screenshot(name + QLatin1Char('-') + look.name());
            // The window manager places and frames the window in its own time.
            const QRect available = shown->screen()->availableGeometry();
            EXPECT_TRUE(pumpUntil([&] { return available.contains(shown->window()->frameGeometry()); }))
                << "frame " << shown->window()->frameGeometry().y() << "+"
                << shown->window()->frameGeometry().height() << " on " << available.height();
            // A window that grows for its texts gets the new size when the window manager answers,
            // which on a busy machine can take longer than the wait above: its end state counts.
            pumpUntil([&] { return unseenTexts(shown).isEmpty(); });
            const QStringList found = unseenTexts(shown);
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        };

        ASSERT_NO_FATAL_FAILURE(window.runByKeys("deviceDoctor"));
        DeviceDoctorSheet* doctor = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            doctor = window.shell->findChild<DeviceDoctorSheet*>();
            return doctor && doctor->isVisible() && QApplication::activeWindow() == doctor;
        }));
        expectWhole(doctor, QStringLiteral("doctor"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<DeviceDoctorSheet*>(); }));

        window.container().wifiPortal().setWiFiPresented(true);
        QDialog* wifi = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            wifi = window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet"));
            return wifi && wifi->isVisible() && QApplication::activeWindow() == wifi;
        }));
        // Its header as high as its texts at the window's width, no blank band around them, and
        // the window no taller than what it shows needs.
        const auto expectFitted = [&](const char* when) {
            SCOPED_TRACE(when);
            const QWidget* header = wifi->findChild<QWidget*>(QStringLiteral("wifiHeader"));
            ASSERT_TRUE(header);
            EXPECT_TRUE(pumpUntil([&] {
                return header->height() <= header->heightForWidth(header->width());
            })) << "header "
                << header->height() << " high, its texts need " << header->heightForWidth(header->width());
            EXPECT_TRUE(pumpUntil([&] { return wifi->height() <= wifi->minimumHeight(); }))
                << "window " << wifi->height() << " high, it needs " << wifi->minimumHeight();
        };
        expectWhole(wifi, QStringLiteral("wifi-start"));
        expectFitted("before the portal starts");
        window.container().fileDialogs().setNextAnswer(window.fixture.data.path());
        wifi->findChild<QAbstractButton*>(QStringLiteral("wifiStart"))->click();
        ASSERT_TRUE(pumpUntil([&] { return wifi->findChild<QWidget*>(QStringLiteral("wifiPortalStatus")); }));
        expectWhole(wifi, QStringLiteral("wifi-running"));
        expectFitted("while the portal runs");
        // Stopped, the introduction comes back in a window that fits it again.
        wifi->findChild<QAbstractButton*>(QStringLiteral("wifiStop"))->click();
        ASSERT_TRUE(pumpUntil([&] { return wifi->findChild<QWidget*>(QStringLiteral("wifiIntroduction")); }));
        expectFitted("once the portal stopped");
        window.container().wifiPortal().setWiFiPresented(false);
        ASSERT_TRUE(
            pumpUntil([&] { return !window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet")); }));

        // The save backup inspector as it opens, its title beside its buttons.
        auto* backups = window.assembly->findChild<BackupSheetPresenter*>();
        ASSERT_TRUE(backups);
        backups->showInspector();
        ASSERT_TRUE(pumpUntil([&] {
            return backups->inspectorSheet() && QApplication::activeWindow() == backups->inspectorSheet();
        }));
        expectWhole(backups->inspectorSheet(), QStringLiteral("backup-inspector"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !backups->inspectorSheet(); }));

        // The capture import's preview, its destination a path that takes two lines at large text.
        CaptureImportPreview capture = demoCaptureImport(QStringLiteral("/home/a-rather-long-user-name"),
                                                         QDateTime::currentDateTimeUtc());
        capture.destination += QStringLiteral("/Nintendo Switch/Album imports");
        window.container().backupOps().setCaptureImportPreview(capture);
        CaptureImportPreviewSheet* importSheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            importSheet = window.shell->findChild<CaptureImportPreviewSheet*>();
            return importSheet && importSheet->isVisible() && QApplication::activeWindow() == importSheet;
        }));
        expectWhole(importSheet, QStringLiteral("capture-import-preview"));
        auto* destination = importSheet->findChild<PathLabel*>(QStringLiteral("destinationPath"));
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->shownLines().join(QString()), capture.destination)
            << "a path that fits in two lines is shown whole: " << destination->shownText().toStdString();
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<CaptureImportPreviewSheet*>(); }));

        for (const MTPObject& object : window.container().browser().state().objects)
            if (object.name == QLatin1String("notes.txt"))
                window.container().browser().select({object.id});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("quickLook"));
        QuickLookSheet* preview = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            preview = window.shell->findChild<QuickLookSheet*>();
            return preview && preview->isVisible() && QApplication::activeWindow() == preview;
        }));
        expectWhole(preview, QStringLiteral("quick-look"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<QuickLookSheet*>(); }));

        const QString upload = QDir(window.fixture.data.path()).filePath(QStringLiteral("photo.jpg"));
        writeFile(upload, QByteArray(4096, 'j'));
        window.container().fileDialogs().setNextSources(QStringList{upload});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("uploadFiles"));
        ASSERT_TRUE(pumpUntil([&] {
            return !window.container().transferEngine().isTransferring() &&
                   !window.container().model().hasOperationTask();
        }));
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("findMacMetadata"));
        ASSERT_TRUE(
            pumpUntil([&] { return window.shell->findChild<QWidget*>(QStringLiteral("noticeCard")); }));
        QWidget* status = window.shell->findChild<QWidget*>(QStringLiteral("statusArea"));
        ASSERT_TRUE(status);
        expectWhole(status, QStringLiteral("transfer-and-notice"));
    }
}

// A transfer running in every look: the card's summary with the time left whole (on a second line
// where one is too short), each row's bytes with the rate whole (on a second line
// where one is too short), the card on the screen.
TEST_F(WindowUnderManager, TheRunningTransferCardShowsItsTextsWholeInEveryLook) {
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name().toStdString());
        // The console takes no data until let go: the upload stays running.
        auto link = std::make_shared<HeldLink>(/*held=*/true);
        ContainerOnSimulator::Setup setup;
        setup.link = [link]() -> std::shared_ptr<SimulatorPacer> { return link; };
        ShownWindow window(look.size, setup, look.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        const QString upload = QDir(window.fixture.data.path())
                                   .filePath(QStringLiteral("Xenoblade Chronicles 3 [010074F013262000].nsp"));
        writeFile(upload, QByteArray(300000, 'x'));
        window.container().fileDialogs().setNextSources(QStringList{upload});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("uploadFiles"));
        TransferQueueStore& queue = window.container().transferQueueStore();
        ASSERT_TRUE(pumpUntil([&] {
            return link->stuck() && queue.items().size() == 1 &&
                   queue.items().first().state == TransferQueueItem::State::transferring;
        }));
        // As a large file shows a while in: its bytes, its rate and the time left.
        QList<TransferQueueItem> items = queue.items();
        items.first().completed = 83'900'000;
        items.first().total = 314'600'000;
        items.first().bytesPerSecond = 31'600'000;
        items.first().estimatedSecondsRemaining = 300;
        queue.setItems(items);
        MainRootView& root = window.root();
        TransferCard* card = root.transferCard();
        ASSERT_TRUE(card);
        ASSERT_TRUE(pumpUntil([&] {
            const QList<TransferQueueRow*> rows = card->findChildren<TransferQueueRow*>();
            return card->isVisible() && rows.size() == 1 && rows.first()->item().bytesPerSecond;
        }));
        waitForMotionToEnd(root);
        screenshot(QStringLiteral("transfer-running-") + look.name());
        const QStringList found = unseenTexts(root.statusArea());
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        auto* summary = card->findChild<ThemedLabel*>(QStringLiteral("cardSummary"));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->text(), TransferPanelRules::summaryText(queue.items())) << "with the time left";
        EXPECT_EQ(summary->shownText(), summary->text()) << "whole";
        // The card stands whole in the window, which stands on the screen.
        const QRect shown(card->mapTo(&root, QPoint()), card->size());
        EXPECT_TRUE(root.rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " in "
            << root.width() << "x" << root.height();
        const QRect available = window.shell->screen()->availableGeometry();
        EXPECT_TRUE(pumpUntil([&] { return available.contains(window.shell->frameGeometry()); }));
        link->letGo();
        ASSERT_TRUE(pumpUntil([&] { return !window.container().transferEngine().isTransferring(); }));
    }
}

// A backup of every save well under way, in every language at both text sizes on the screen (1280x720
// among them): the card's summary, with the time being estimated and then with the time left, and
// every row (a save's name, its bytes, "Backed Up" or the time left) whole.
TEST_F(WindowUnderManager, TheBackupCardShowsItsSummaryAndRowsWholeInEveryLanguage) {
    for (const char* language : {"en", "ru", "es", "pt-BR"}) {
        for (const char* size : {"default", "large"}) {
            const QString look = QStringLiteral("%1-%2").arg(QLatin1String(size), QLatin1String(language));
            SCOPED_TRACE(look.toStdString());
            // The console takes no data until let go: the transfer stays running.
            auto link = std::make_shared<HeldLink>(/*held=*/true);
            ContainerOnSimulator::Setup setup;
            setup.link = [link]() -> std::shared_ptr<SimulatorPacer> { return link; };
            ShownWindow window(size, setup, language);
            ASSERT_NO_FATAL_FAILURE(window.show());
            const QString upload = QDir(window.fixture.data.path()).filePath(QStringLiteral("slot_336.sav"));
            writeFile(upload, QByteArray(24000, 's'));
            window.container().fileDialogs().setNextSources(QStringList{upload});
            ASSERT_NO_FATAL_FAILURE(window.runByKeys("uploadFiles"));
            TransferQueueStore& queue = window.container().transferQueueStore();
            ASSERT_TRUE(pumpUntil([&] {
                return link->stuck() && queue.items().size() == 1 &&
                       queue.items().first().state == TransferQueueItem::State::transferring;
            }));
            // 336 saves of 2,107 backed up, the next on its way, the rest waiting.
            const TransferQueueItem running = queue.items().first();
            QList<TransferQueueItem> items;
            for (int index = 0; index < 2107; ++index) {
                TransferQueueItem item;
                item.id = index == 336 ? running.id : QUuid::createUuid();
                item.name = QStringLiteral("slot_%1.sav").arg(index);
                item.direction = MTPTransferProgress::Direction::download;
                item.purpose = TransferQueueItem::Purpose::saveBackup;
                item.total = 24000;
                item.state = index < 336    ? TransferQueueItem::State::completed
                             : index == 336 ? TransferQueueItem::State::transferring
                                            : TransferQueueItem::State::waiting;
                item.completed = index < 336 ? 24000 : index == 336 ? 12000 : 0;
                items.append(item);
            }
            MainRootView& root = window.root();
            TransferCard* card = root.transferCard();
            ASSERT_TRUE(card);
            for (const bool estimated : {false, true}) {
                SCOPED_TRACE(estimated ? "with the time left" : "estimating");
                if (estimated) {
                    items[336].bytesPerSecond = 1'200'000;
                    items[336].estimatedSecondsRemaining = 30;
                }
                queue.setItems(items);
                ASSERT_TRUE(pumpUntil([&] {
                    const auto* summary = card->findChild<ThemedLabel*>(QStringLiteral("cardSummary"));
                    return card->isVisible() && summary &&
                           summary->text() == TransferPanelRules::summaryText(queue.items());
                }));
                waitForMotionToEnd(root);
                screenshot(QStringLiteral("backup-card-%1-%2")
                               .arg(look, estimated ? QStringLiteral("left") : QStringLiteral("estimating")));
                const QStringList rows = [&] {
                    QStringList shown;
                    for (const TransferQueueRow* row : card->findChildren<TransferQueueRow*>())
                        if (row->isVisibleTo(card))
                            shown.append(row->item().name);
                    return shown;
                }();
                EXPECT_FALSE(rows.isEmpty()) << "no row shows";
                const QStringList found = unseenTexts(root.statusArea());
                EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
            }
            queue.setItems({queue.items().at(336)});
            link->letGo();
            ASSERT_TRUE(pumpUntil([&] { return !window.container().transferEngine().isTransferring(); }));
        }
    }
}

// The sidebar in every language at both text sizes on the screen (1280x720 among them): every row
// (the hub's pages, the actions under "More Actions") and the card of the device, connected and
// not, whole.
TEST_F(WindowUnderManager, TheSidebarShowsEveryLabelWholeInEveryLanguage) {
    for (const char* language : {"en", "ru", "es", "pt-BR"}) {
        for (const char* size : {"default", "large"}) {
            const QString look = QStringLiteral("%1-%2").arg(QLatin1String(size), QLatin1String(language));
            SCOPED_TRACE(look.toStdString());
            ShownWindow window(size, AppConfiguration::Mode::switchSimulator, language);
            ASSERT_NO_FATAL_FAILURE(window.show());
            SidebarView* sidebar = window.root().sidebar();
            ASSERT_TRUE(sidebar);
            const auto expectWhole = [&](const QString& stage) {
                SCOPED_TRACE(stage.toStdString());
                waitForMotionToEnd(window.root());
                screenshot(QStringLiteral("sidebar-%1-%2").arg(look, stage));
                // The chosen storage's highlight is drawn under its button by design.
                const auto unseen = [&] {
                    QStringList found = unseenTexts(sidebar);
                    found.removeIf(
                        [](const QString& each) { return each.contains(QLatin1String("storageHighlight")); });
                    return found;
                };
                // The rows' heights follow the sidebar's width once its layout has taken it: the end
                // state counts.
                pumpUntil([&] { return unseen().isEmpty(); });
                const QStringList found = unseen();
                EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
                for (const auto& [text, lines] : sidebar->shownRowLines()) {
                    QString shown = lines.join(QString());
                    QString whole = text;
                    shown.remove(QLatin1Char(' '));
                    whole.remove(QLatin1Char(' '));
                    EXPECT_EQ(shown.toStdString(), whole.toStdString())
                        << "cut: " << lines.join(QStringLiteral(" | ")).toStdString();
                }
            };
            sidebar->moreActionsButton()->click();
            expectWhole(QStringLiteral("connected"));
            // Disconnected by its own row, which the sidebar then leaves out.
            window.container().sessionController().disconnect(false);
            ASSERT_TRUE(pumpUntil(
                [&] { return sidebar->deviceCardText().startsWith(localized("No device connected")); }));
            expectWhole(QStringLiteral("disconnected"));
        }
    }
}

// Every control of the window the status column lies over (its whole rectangle takes the pointer,
// cards or not): a toolbar button, the browser's select-all or view options, a scroll bar.
QStringList controlsUnderStatusColumn(const MainRootView& root) {
    const QWidget* status = root.statusArea();
    const QRect area(status->mapTo(&root, QPoint()), status->size());
    QStringList found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget == status || isAncestor(status, widget) || !widget->isVisibleTo(&root))
            continue;
        if (!qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QAbstractSlider*>(widget) &&
            !widget->inherits("QLineEdit") && !widget->inherits("QComboBox"))
            continue;
        const QRect shown = shownRect(widget, &root);
        if (shown.intersects(area))
            found.append(QStringLiteral("%1 \"%2\" %3 at %4,%5 %6x%7")
                             .arg(QString::fromLatin1(widget->metaObject()->className()),
                                  widget->objectName(), widget->toolTip())
                             .arg(shown.x())
                             .arg(shown.y())
                             .arg(shown.width())
                             .arg(shown.height()));
    }
    if (!found.isEmpty())
        found.prepend(QStringLiteral("the status column at %1,%2 %3x%4 lies over:")
                          .arg(area.x())
                          .arg(area.y())
                          .arg(area.width())
                          .arg(area.height()));
    return found;
}

// The first warning's title lies whole in the status column's view.
bool warningTitleInView(const MainRootView& root) {
    const QScrollArea* scroll = root.statusScroll();
    const QWidget* title = root.warningCards().first()->titleLabel();
    return scroll->viewport()->rect().contains(
        QRect(title->mapTo(scroll->viewport(), QPoint()), title->size()));
}

// The warning's title in view; where the column cannot show it together with the transfer card's
// title row below it (its title and its close button), that row instead.
::testing::AssertionResult warningTitleOrCardTitleInView(const MainRootView& root) {
    const QScrollArea* scroll = root.statusScroll();
    const QWidget* viewport = scroll->viewport();
    const QWidget* warningTitle = root.warningCards().first()->titleLabel();
    const TransferCard* transferCard = root.transferCard();
    const auto* cardTitle = transferCard->findChild<QLabel*>(QStringLiteral("cardTitle"));
    if (!cardTitle)
        return ::testing::AssertionFailure() << "the transfer card has no title";
    const auto inViewport = [viewport](const QWidget* part) {
        return QRect(part->mapTo(viewport, QPoint()), part->size());
    };
    const QRect warning = inViewport(warningTitle);
    QRect row = inViewport(cardTitle);
    for (const QAbstractButton* button : transferCard->findChildren<QAbstractButton*>())
        if (button->accessibleName() == localized("Close") && button->isVisibleTo(transferCard))
            row |= inViewport(button);
    const QRect view = viewport->rect();
    const auto where = [&] {
        return QStringLiteral("the warning's title at %1-%2, the card's title row at %3-%4, the view 0-%5")
            .arg(warning.top())
            .arg(warning.bottom())
            .arg(row.top())
            .arg(row.bottom())
            .arg(view.height())
            .toStdString();
    };
    if (row.bottom() - warning.top() < view.height() && !(view.contains(warning) && view.contains(row)))
        return ::testing::AssertionFailure() << "both fit, but not both show: " << where();
    if (!view.contains(row))
        return ::testing::AssertionFailure() << "the card's title row is out of view: " << where();
    return ::testing::AssertionSuccess();
}

// The status column after a crash, at the large text size in every language: the recovery warning,
// the transfer card with the interrupted upload to retry beside a newer one and its history open,
// and a notice, each whole and apart; where the window cannot hold them all, the column scrolls
// and every part of it can be scrolled to.
TEST_F(WindowUnderManager, TheStatusColumnAfterACrashShowsEveryCardWhole) {
    for (const char* language : {"en", "ru", "es", "pt-BR"}) {
        SCOPED_TRACE(language);
        QTemporaryDir storage;
        QTemporaryDir console;
        ASSERT_NO_FATAL_FAILURE(crashMidUpload(storage.path(), console.path()));
        ContainerOnSimulator::Setup setup;
        setup.storageRoot = storage.path();
        setup.consoleRoot = console.path();
        ShownWindow window("large", setup, language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        AppContainer& container = window.container();
        ASSERT_EQ(container.model().reliabilityWarnings().size(), 1);
        // Retry is offered once the request of the interrupted item is back.
        ASSERT_TRUE(pumpUntil([&] { return !container.transferEngine().transferRequests().isEmpty(); }));
        MainRootView& root = window.root();
        QWidget* status = root.statusArea();
        ASSERT_TRUE(
            pumpUntil([&] { return root.warningCards().size() == 1 && root.transferCard()->isVisible(); }));
        waitForMotionToEnd(root);
        screenshot(QStringLiteral("status-after-restart-%1").arg(QLatin1String(language)));
        const QStringList restarted = unseenTexts(status);
        EXPECT_TRUE(restarted.isEmpty()) << restarted.join(QLatin1Char('\n')).toStdString();
        // The warning that came with the restart shows its title, and still does once a card below
        // it has grown (the transfer card once Retry is offered): the column keeps its place from
        // the top while a warning's title shows.
        EXPECT_TRUE(warningTitleInView(root)) << "the warning's title is scrolled out of view";
        const QStringList coveredAfterRestart = controlsUnderStatusColumn(root);
        EXPECT_TRUE(coveredAfterRestart.isEmpty())
            << coveredAfterRestart.join(QLatin1Char('\n')).toStdString();

        // A newer upload: the interrupted one stands apart under the earlier transfers.
        const QString upload = QDir(window.fixture.data.path()).filePath(QStringLiteral("photo.jpg"));
        writeFile(upload, QByteArray(4096, 'j'));
        container.fileDialogs().setNextSources(QStringList{upload});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("uploadFiles"));
        ASSERT_TRUE(pumpUntil([&] {
            return !container.transferEngine().isTransferring() && !container.model().hasOperationTask() &&
                   container.transferQueueStore().items().size() == 2;
        }));
        TransferCard* card = root.transferCard();
        ASSERT_TRUE(card && card->isVisible());
        auto* earlier = card->findChild<QWidget*>(QStringLiteral("earlierTransfers"));
        ASSERT_TRUE(earlier && earlier->isVisible());
        ASSERT_TRUE(pumpUntil([&] { return root.warningCards().size() == 1; }));
        // The history open as well.
        QToolButton* history = nullptr;
        for (QToolButton* button : card->findChildren<QToolButton*>())
            if (button->isCheckable())
                history = button;
        ASSERT_TRUE(history && history->isVisible());
        history->setChecked(true);
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("findMacMetadata"));
        ASSERT_TRUE(pumpUntil([&] { return root.noticeCard() && root.noticeCard()->isVisible(); }));
        waitForMotionToEnd(root);
        screenshot(QStringLiteral("status-after-crash-%1").arg(QLatin1String(language)));

        const QStringList found = unseenTexts(status);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        // The notice that came under the warning leaves the warning's title in view (where the view
        // cannot hold it beside the transfer card's title row, that row), and the column, as high as
        // it grew, lies over no control.
        EXPECT_TRUE(warningTitleOrCardTitleInView(root));
        const QStringList covered = controlsUnderStatusColumn(root);
        EXPECT_TRUE(covered.isEmpty()) << covered.join(QLatin1Char('\n')).toStdString();
        // The column stands inside the window, which stands on the screen.
        const QRect area(status->mapTo(&root, QPoint()), status->size());
        EXPECT_TRUE(root.rect().contains(area))
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height() << " in "
            << root.width() << "x" << root.height();
        const QRect available = window.shell->screen()->availableGeometry();
        EXPECT_TRUE(pumpUntil([&] { return available.contains(window.shell->frameGeometry()); }));
        // Each card can be scrolled to whole: it lies in the column, and the column's range reaches
        // its last line.
        QScrollArea* scroll = root.statusScroll();
        QWidget* column = scroll->widget();
        ASSERT_EQ(root.warningCards().size(), 1);
        ASSERT_TRUE(root.noticeCard()) << "the notice went";
        for (QWidget* shown :
             std::initializer_list<QWidget*>{root.warningCards().first(), root.noticeCard(), card})
            EXPECT_TRUE(column->rect().contains(QRect(shown->mapTo(column, QPoint()), shown->size())))
                << shown->objectName().toStdString();
        EXPECT_GE(scroll->verticalScrollBar()->maximum() + scroll->viewport()->height(), column->height());
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), column->height() > scroll->viewport()->height());
        if (QLatin1String(language) == QLatin1String("ru")) {
            interfaceSettingsStore()->setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
            QTest::qWait(350);
            screenshot(QStringLiteral("status-after-crash-ru-dark"));
            interfaceSettingsStore()->setValue(QStringLiteral("appearance"), QStringLiteral("light"));
        }
    }
}

} // namespace
} // namespace kestrune::testing
