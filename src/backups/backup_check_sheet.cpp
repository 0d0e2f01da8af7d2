/*
 * Shows the inspection of one backup folder as a dialog that switches between three pages. A
 * folder goes from chooseFolder() to inspect(), which starts the coroutine runInspection(); its
 * result comes back through finishWith(), and refresh() redraws the sheet from the stored state.
 * That state is root_, report_, errorMessage_ and isInspecting_, and it has to be set before
 * refresh() is called. The stop source in inspection_ belongs to the current run, and stopping it
 * is what keeps an older run from writing into the sheet.
 */
#include "backups/backup_check_sheet.h"

#include "backups/backup_label_view.h"
#include "backups/backup_sheet_rules.h"
#include "base/errors.h"
#include "base/local_file.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/user_dialogs.h"
#include "transfer_engine/transfer_failure.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <qcoro/qcorofuture.h>

namespace kestrune {

namespace {

using BackupSheetRules::Tone;

// The texts are measured first and then placed either on one line or stacked. The widgets are
// children of the row from the start, so the row owns them in both arrangements.
QWidget* statusRow(const SaveBackupIntegrityReport& report, int width, QWidget* parent) {
    const BackupSheetRules::StatusLine line = BackupSheetRules::statusLine(report);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("statusLine"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    auto* symbol = new ToneSymbol(
        line.symbol, line.tone == Tone::success ? MTPTheme::success() : MTPTheme::warning(), row);
    auto* title = new ToneLabel(line.title, MTPTheme::primaryText(), interfaceFont(12, QFont::Bold), row);
    // The platform's interface font, as the note has no face of its own.
    auto* note =
        line.legacyNote ? new ToneLabel(*line.legacyNote, MTPTheme::primaryText(), QFont(), row) : nullptr;
    // The width the row needs unwrapped. With a symbol of 16, a title of 300 and a note of 250 it
    // is 16 + 9 + 300 + 9 + 250 = 584, too much for a width of 562, so the texts are stacked; with
    // a title of 200 and a note of 150 it is 384 and they stay on one line.
    int lineWidth =
        symbol->sizeHint().width() + layout->spacing() + title->fontMetrics().horizontalAdvance(line.title);
    if (note) {
        note->setObjectName(QStringLiteral("legacyNote"));
        lineWidth += layout->spacing() + note->fontMetrics().horizontalAdvance(*line.legacyNote);
    }
    if (lineWidth <= width) {
        layout->addWidget(symbol);
        layout->addWidget(title);
        if (note)
            layout->addWidget(note);
        // The stretch takes the spare width, so the texts stay together at the leading edge.
        layout->addStretch(1);
        return row;
    }
    // Too long for one line (large text, longer languages): the note goes under the verdict, and
    // each wraps rather than being cut.
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title->setWordWrap(true);
    texts->addWidget(title);
    if (note) {
        note->setWordWrap(true);
        texts->addWidget(note);
    }
    // The stretch factor gives the texts all the width beside the symbol, which is the width they
    // wrap to.
    layout->addLayout(texts, 1);
    return row;
}

QWidget* issueList(const BackupSheetRules::IssueList& list, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("issueList"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(
        new ToneLabel(list.title, MTPTheme::secondaryText(), interfaceFont(10, QFont::Bold), column));
    for (const QString& value : list.values) {
        layout->addWidget(new PathLabel(value, MTPTheme::primaryText(), interfaceFont(9.5, QFont::Medium),
                                        column, Qt::ElideRight));
    }
    return column;
}

} // namespace

// The three services are kept by reference and must outlive the sheet. The pages are built once
// here; later only the path line and the report column are rebuilt, by refresh().
SaveBackupInspectorSheet::SaveBackupInspectorSheet(LocalFileIO& fileIO, FileDialogs& fileDialogs,
                                                   UserDialogs& dialogs, QWidget* parent)
    : QDialog(parent)
    , fileIO_(fileIO)
    , fileDialogs_(fileDialogs)
    , dialogs_(dialogs) {
    setObjectName(QStringLiteral("saveBackupInspectorSheet"));
    setWindowTitle(localized("Inspect save backup"));
    setFixedWidth(sheetWidth);
    setMinimumHeight(minimumSheetHeight);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new ToneLabel(localized("Inspect save backup"), MTPTheme::primaryText(),
                                interfaceFont(18, QFont::Bold), this);
    // Beside the two buttons a long title (large text, longer languages) takes a second line.
    title->setWordWrap(true);
    titles->addWidget(title);
    auto* subtitle = new ToneLabel(localized("Check the recorded local files without changing them."),
                                   MTPTheme::secondaryText(), interfaceFont(11), this);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new QPushButton(localized("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(close->text());
    // A push button in a QDialog is auto-default unless told otherwise, and Return pressed
    // elsewhere in the sheet could then trigger it.
    close->setAutoDefault(false);
    // Escape's button: the sheet opens with the keyboard on "Choose folder…".
    DesktopKeys::keepKeyboardOff(*close);
    auto* choose = new QPushButton(localized("Choose folder…"), this);
    choose->setObjectName(QStringLiteral("chooseFolderButton"));
    choose->setAccessibleName(choose->text());
    choose->setAutoDefault(false);
    header->addWidget(close, 0, Qt::AlignTop);
    header->addWidget(choose, 0, Qt::AlignTop);
    stack->addLayout(header);

    // Stays empty until a folder is known. It keeps the place between header and pages where
    // refresh() puts the path.
    pathHolder_ = new QVBoxLayout;
    stack->addLayout(pathHolder_);

    pages_ = new QStackedWidget(this);
    auto* placeholder =
        new ToneLabel(localized("Choose a backup folder to inspect its manifest and exact file inventory."),
                      MTPTheme::secondaryText(), interfaceFont(11), pages_);
    placeholder->setWordWrap(true);
    placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* inspecting = new QWidget(pages_);
    auto* progress = new QVBoxLayout(inspecting);
    progress->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(inspecting);
    // An empty range makes the bar a busy indicator; the inspection reports no progress that could
    // fill it.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    progress->addWidget(bar);
    progress->addWidget(new ToneLabel(localized("Reading destination preview…"), MTPTheme::secondaryText(),
                                      interfaceFont(11), inspecting));
    progress->addStretch(1);
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("reportScroll"));
    // The page follows the width of the viewport, so wrapped labels get a real width to wrap to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Nothing in the report may need sideways scrolling: statusRow() wraps to the width it is
    // given, and issueList() asks for elided paths.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reportPage_ = new QWidget(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    reportPage_->setAutoFillBackground(false);
    reportColumn_ = new QVBoxLayout(reportPage_);
    reportColumn_->setContentsMargins(0, 0, 0, 0);
    reportColumn_->setSpacing(10);
    scroll->setWidget(reportPage_);
    // The order of these three calls must match the enum Shown (placeholder 0, inspecting 1,
    // report 2), because refresh() uses the value of shown() as the page index.
    pages_->addWidget(placeholder);
    pages_->addWidget(inspecting);
    pages_->addWidget(scroll);
    stack->addWidget(pages_, 1);

    // reject() ends in done(), so this button also cancels a running inspection.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(choose, &QPushButton::clicked, this, &SaveBackupInspectorSheet::chooseFolder);
    // Comes after the layouts and pages exist, as refresh() uses pathHolder_, reportColumn_ and
    // pages_ without checking them.
    refresh();
    followTexts();
}

// The coroutine may still be waiting when the sheet goes. Its token shares the stop state and
// stays valid after the source is destroyed.
SaveBackupInspectorSheet::~SaveBackupInspectorSheet() {
    cancelInspection();
}

// After a failed inspection there is neither a run nor a report, so the sheet falls back to the
// placeholder while the alert tells the error.
SaveBackupInspectorSheet::Shown SaveBackupInspectorSheet::shown() const {
    if (isInspecting_)
        return Shown::inspecting;
    return report_ ? Shown::report : Shown::placeholder;
}

void SaveBackupInspectorSheet::chooseFolder() {
    const std::optional<QString> chosen =
        fileDialogs_.ask(FileDialogs::ChooseFolder{localized("Inspect save backup"), localized("Inspect")});
    if (!chosen || chosen->isEmpty())
        return;
    // The path is resolved here and not in inspect(), which takes its folder as given.
    inspect(fs::resolveExistingPart(*chosen));
}

// The old run is stopped before any state changes, and the old report and error are dropped so
// that nothing of the previous folder shows beside the new path.
void SaveBackupInspectorSheet::inspect(const QString& folder) {
    cancelInspection();
    report_.reset();
    errorMessage_.reset();
    root_ = folder;
    isInspecting_ = true;
    // A stop source that was asked to stop stays stopped, so each run needs a new one.
    inspection_ = std::make_unique<std::stop_source>();
    refresh();
    QCoro::connect(runInspection(this, &fileIO_, folder, inspection_->get_token()), this, [] {});
}

// Static, with its parameters by value, because the coroutine goes on after inspect() has
// returned: a reference could dangle once it is suspended. The sheet is reached through a
// QPointer, which turns null if the sheet is destroyed during the wait.
QCoro::Task<void> SaveBackupInspectorSheet::runInspection(QPointer<SaveBackupInspectorSheet> self,
                                                          LocalFileIO* fileIO, QString folder,
                                                          std::stop_token stop) {
    std::optional<SaveBackupIntegrityReport> report;
    std::optional<QString> error;
    try {
        QFuture<SaveBackupIntegrityReport> inspecting = fileIO->run(
            [folder](std::stop_token token) { return SaveBackupInspector::inspect(folder, token); }, stop);
        report = co_await inspecting;
    } catch (const CancellationError&) {
        // Nothing is reset here, since whoever cancelled has already set the state: inspect() for
        // the next run, done() for a closed sheet.
        co_return;
    } catch (...) {
        error = describeFailure(std::current_exception());
    }
    // A superseded or closed inspection never reports.
    if (!self || stop.stop_requested())
        co_return;
    self->finishWith(std::move(report), std::move(error));
}

// Destroying a stop_source does not request a stop, so the request has to come first.
// isInspecting_ is left to the caller, because inspect() sets it again at once while done() clears
// it.
void SaveBackupInspectorSheet::cancelInspection() {
    if (inspection_)
        inspection_->request_stop();
    inspection_.reset();
}

// Exactly one of the two arguments holds a value. inspection_ still belongs to the run that
// reports, as runInspection() has just checked that its token was not stopped.
void SaveBackupInspectorSheet::finishWith(std::optional<SaveBackupIntegrityReport> report,
                                          std::optional<QString> error) {
    inspection_.reset();
    isInspecting_ = false;
    report_ = std::move(report);
    errorMessage_ = std::move(error);
    refresh();
    emit inspectionFinished();
    // The alert waits for the next turn of the event loop, so this call and the slots of
    // inspectionFinished() are done before it opens. With the sheet as context, the call is
    // dropped if the sheet is destroyed first.
    if (errorMessage_)
        QTimer::singleShot(0, this, &SaveBackupInspectorSheet::showAlert);
}

void SaveBackupInspectorSheet::showAlert() {
    // A new inspect() may have cleared the error between the timer's start and this call.
    if (!errorMessage_)
        return;
    UserDialogs::Alert alert;
    alert.style = UserDialogs::Style::warning;
    alert.message = localized("Backup inspection failed");
    alert.informativeText = *errorMessage_;
    alert.buttons = {localized("Close")};
    dialogs_.ask(alert);
    // Closed by its button or any other way: the message goes.
    errorMessage_.reset();
}

// Rebuilds the path line and the report from the stored state alone, so it can be called after any
// change of that state.
void SaveBackupInspectorSheet::refresh() {
    // Old widgets leave the layout and the screen now: deleteLater alone would show them beside
    // their replacements until the event loop runs.
    if (path_) {
        pathHolder_->removeWidget(path_);
        path_->hide();
        path_->deleteLater();
        path_ = nullptr;
    }
    if (root_) {
        path_ = new PathLabel(*root_, MTPTheme::tertiaryText(), interfaceFont(9.5, QFont::Medium), this);
        path_->setObjectName(QStringLiteral("rootPath"));
        pathHolder_->addWidget(path_);
    }
    // takeAt() hands over the item but not its widget, so the two are freed separately: the item
    // at once, the widget later. The closing stretch is an item without a widget.
    while (QLayoutItem* item = reportColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // With a scroll bar 14 pixels wide this gives 620 - 2 * 22 - 14 = 562. It is worked out from
    // constants because the report page may not have been laid out yet while another page is
    // showing.
    if (report_) {
        // The page's width with room for the scroll bar of a long report.
        const int width = sheetWidth - 2 * sheetMargin -
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, reportPage_);
        reportColumn_->addWidget(statusRow(*report_, width, reportPage_));
        for (const BackupSheetRules::IssueList& list : BackupSheetRules::issueLists(*report_))
            reportColumn_->addWidget(issueList(list, reportPage_));
        reportColumn_->addStretch(1);
    }
    pages_->setCurrentIndex(int(shown()));
}

// accept() and reject() both end here. The flag is cleared by hand because a cancelled run does
// not reach finishWith().
void SaveBackupInspectorSheet::done(int result) {
    cancelInspection();
    isInspecting_ = false;
    QDialog::done(result);
}

bool SaveBackupInspectorSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // What the sheet shows changed (its layout has just run): its texts may need another height.
    if (event->type() == QEvent::LayoutRequest)
        followTexts();
    return handled;
}

void SaveBackupInspectorSheet::followTexts() {
    // At large text the title alone takes three lines beside the buttons.
    followWrappedTexts(*this, int(minimumSheetHeight));
}

// The colour is resolved for this widget at each paint instead of being stored.
void SaveBackupInspectorSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
