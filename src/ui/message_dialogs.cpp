#include "ui/message_dialogs.h"

#include "base/localization.h"
#include "ui/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>

namespace kestrune::MessageDialogs {

namespace {

// Characters a line of an alert's informative text has room for.
constexpr int informativeLineCharacters = 44;
// Kept free between an alert and the edges of its screen (its frame sits in it).
constexpr int screenMargin = 24;

constexpr QChar zeroWidthSpace(0x200B);
constexpr QChar wordJoiner(0x2060);

std::optional<QRect> screenAreaForTests;

QRect screenArea(const QWidget& box) {
    if (screenAreaForTests)
        return *screenAreaForTests;
    const QScreen* screen = box.screen();
    return screen ? screen->availableGeometry() : QRect();
}

// The parts of a text a wrapping label never breaks (a word, a name of a path with its "/"), as
// the label's own layout finds them: each on a line of its own at no width. Their starts, lengths
// and widths in the font.
struct Run {
    qsizetype start;
    qsizetype length;
    qreal width;
};

QList<Run> unbreakableRuns(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<Run> runs;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(0);
        runs.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return runs;
}

qreal widestRun(const QString& text, const QFont& font) {
    qreal widest = 0;
    for (const Run& run : unbreakableRuns(text, font))
        widest = std::max(widest, run.width);
    return widest;
}

// The text with every part wider than `width` given places to break: first where the layout would
// break it on its own but a path held it whole (after a hyphen), then, where that is not enough,
// after each of its characters, so that a line ends at the column's edge instead of cutting it.
QString breakableWithin(const QString& text, const QFont& font, qreal width) {
    QString shown = text;
    for (const bool anywhere : {false, true}) {
        const QList<Run> runs = unbreakableRuns(shown, font);
        // From the end, so that the earlier runs' places stay where they were measured.
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            if (run->width <= width)
                continue;
            QString part = shown.mid(run->start, run->length);
            if (!anywhere) {
                part.replace(wordJoiner, zeroWidthSpace);
            } else {
                QString spread;
                QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, part);
                qsizetype from = 0;
                for (qsizetype to = characters.toNextBoundary(); to > 0; to = characters.toNextBoundary()) {
                    const QStringView character = QStringView(part).sliced(from, to - from);
                    spread += character;
                    if (to < part.size() && character != QStringView(&zeroWidthSpace, 1) &&
                        part[to] != zeroWidthSpace)
                        spread += zeroWidthSpace;
                    from = to;
                }
                part = spread;
            }
            shown.replace(run->start, run->length, part);
        }
    }
    return shown;
}

QPoint centreOf(const QRect& rect) {
    return rect.topLeft() + QPoint(rect.width() / 2, rect.height() / 2);
}

// Gives the texts their room once the box's fonts and screen are known, and keeps the marks where
// a path may wrap out of what is copied from the box: its labels are selectable, and a path pasted
// into a terminal with a zero-width space in it names no file.
//
// Qt sizes a message box itself whenever it is shown or laid out again: no wider than a limit of
// its own (800 pixels on a 1280-pixel screen), by a column that held the informative text's line
// but not its longest name (the name was cut at the box's edge), and past its limit letting every
// word break anywhere. So each such sizing is let run and then corrected: the informative text has
// room for about 44 characters a line (half the screen at most; Qt sizes a box by its title and
// buttons, and a short title left a path a column of a few letters), the column is as wide as the
// widest part that cannot break (a long name in a path) as far as the screen holds it, and a part
// wider than that breaks inside it.
class AlertTexts : public QObject {
public:
    AlertTexts(QMessageBox& box, QStringList given, QStringList shown)
        : QObject(&box)
        , box_(box)
        , given_(std::move(given))
        , shown_(std::move(shown)) {
        box.installEventFilter(this);
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            connect(clipboard, &QClipboard::dataChanged, this, [this] { unmark(QClipboard::Clipboard); });
            connect(clipboard, &QClipboard::selectionChanged, this,
                    [this] { unmark(QClipboard::Selection); });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Expose) {
            holdPlaceAsShown();
            return false;
        }
        if (watched != &box_ || sizing_ || !box_.isVisible() ||
            (event->type() != QEvent::Show && event->type() != QEvent::LayoutRequest))
            return false;
        sizing_ = true;
        if (QWindow* window = box_.windowHandle(); window && window != window_) {
            window_ = window;
            window->installEventFilter(this);
        }
        if (event->type() == QEvent::LayoutRequest && qtSize_) {
            // Qt would size a box laid out again by its own rules first, keeping its top-left: the
            // window system would see it shrink and grow back, and answer both in its own time
            // (a window manager, after the box moved on). A box fitted here is laid out here, about
            // the centre it was placed at while the window system still reports passing places
            // (its frame's before the window manager placed it, a size it had before), else
            // where it stands now (the user may have moved it).
            const QPoint centre = placed_ && !onScreen_ ? centreOf(*placed_) : centreOf(box_.geometry());
            fitTexts(*qtSize_, centre, true);
        } else {
            // A box sized here before stands where it was placed (Qt places a box only as it
            // first shows it), and is sized again about that centre.
            const std::optional<QPoint> placed =
                qtSize_ ? std::optional<QPoint>(centreOf(box_.geometry())) : std::nullopt;
            if (event->type() == QEvent::Show) {
                onScreen_ = false;
                placed_.reset();
            }
            leaveQtItsStart();
            QCoreApplication::sendEvent(&box_, event);
            // Qt has just placed a box shown the first time over its parent, by a guess at the
            // frames around both (40 pixels of title bar where a frame has no side borders, so
            // the box stood too high by the difference): it is centred over its window here, and
            // grows about there.
            const bool showing = event->type() == QEvent::Show;
            const QPoint centre = placed.value_or(showing ? windowCentre().value_or(centreOf(box_.geometry()))
                                                          : centreOf(box_.geometry()));
            const QSize qtSize = box_.size();
            qtSize_ = fitTexts(qtSize, centre, false) ? std::optional<QSize>(qtSize) : std::nullopt;
            if (showing && !qtSize_ && centreOf(box_.geometry()) != centre)
                placeAbout(centre, box_.width(), box_.height());
        }
        sizing_ = false;
        return true;
    }

private:
    QLabel* label(qsizetype index) const {
        return box_.findChild<QLabel*>(index == 0 ? QStringLiteral("qt_msgbox_label")
                                                  : QStringLiteral("qt_msgbox_informativelabel"));
    }

    // Qt decides from the labels' own sizes whether the main text wraps: only the informative
    // text's line of about 44 characters is set before it does.
    void leaveQtItsStart() {
        if (QLabel* main = label(0))
            main->setMinimumWidth(0);
        QLabel* informative = label(1);
        if (!informative || informative->text().isEmpty())
            return;
        const QFontMetrics metrics(informative->font());
        int wanted = std::min(metrics.horizontalAdvance(informative->text()),
                              informativeLineCharacters * metrics.averageCharWidth());
        if (const QRect area = screenArea(box_); area.isValid())
            wanted = std::min(wanted, area.width() / 2);
        informative->setMinimumWidth(wanted);
    }

    // Sizes the box from the size Qt gave it, about the centre given (the box's, frame aside),
    // where its texts need another size than Qt's or `again` asks for it; whether it sized it.
    bool fitTexts(QSize before, QPoint centre, bool again) {
        const QRect area = screenArea(box_);
        QGridLayout* grid = qobject_cast<QGridLayout*>(box_.layout());
        if (!area.isValid() || !grid)
            return false;
        const int widest = area.width() - 2 * screenMargin;
        // Qt allows a box the whole width of a small screen.
        bool changed = again || before.width() > widest;
        int needed = 0;
        for (qsizetype index = 0; index < 2; ++index) {
            QLabel* shownIn = label(index);
            if (!shownIn || !shownIn->isVisible() || shownIn->text().isEmpty() || !shownIn->wordWrap())
                continue;
            // Qt gives up on a word wider than its limit by letting the text break anywhere, in
            // every word: the text wraps at its words again.
            shownIn->setWordWrap(true);
            // The column ends where the box's margin begins: what lies left of it stays.
            const int margins = shownIn->width() - shownIn->contentsRect().width() +
                                grid->contentsMargins().right() + box_.contentsMargins().right();
            const int room = widest - shownIn->x() - margins;
            const QFont font = shownIn->font();
            // The layout of a label keeps a pixel for the text cursor beside its lines.
            const auto columnFor = [](qreal run) { return int(std::ceil(run)) + 2; };
            qreal run = widestRun(shownIn->text(), font);
            if (columnFor(run) > room) {
                const QString shown = breakableWithin(shownIn->text(), font, room - 2);
                shownIn->setText(shown);
                shown_[index] = shown;
                broken_[index] = true;
                changed = true;
            }
            // A text broken inside a name takes all the room there is, so that it breaks as
            // little as it can.
            const int column = broken_[index] ? room : std::min(columnFor(run), room);
            if (column > shownIn->contentsRect().width()) {
                shownIn->setMinimumWidth(std::max(
                    shownIn->minimumWidth(), column + shownIn->width() - shownIn->contentsRect().width()));
                changed = true;
            }
            needed = std::max(needed, shownIn->x() + shownIn->minimumWidth() +
                                          grid->contentsMargins().right() + box_.contentsMargins().right());
        }
        // A box shown again keeps its labels' widths while Qt gives it its own narrower one.
        changed = changed || needed > before.width();
        if (!changed) {
            QCoreApplication::removePostedEvents(&box_, QEvent::LayoutRequest);
            return false;
        }
        grid->invalidate();
        grid->activate();
        const int width =
            std::max(std::min(std::max(before.width(), needed), widest), grid->totalMinimumSize().width());
        const int height =
            grid->hasHeightForWidth() ? grid->totalHeightForWidth(width) : grid->totalMinimumSize().height();
        box_.setFixedSize(width, height);
        placeAbout(centre, width, height);
        QCoreApplication::removePostedEvents(&box_, QEvent::LayoutRequest);
        return true;
    }

    // The centre of the window the box belongs to (its area inside the frame, as the box's own
    // place is), where it has one.
    std::optional<QPoint> windowCentre() const {
        const QWidget* parent = box_.parentWidget();
        if (!parent || !parent->window()->isVisible())
            return std::nullopt;
        return centreOf(parent->window()->geometry());
    }

    // Places the box `width` by `height` about `centre`, kept inside the screen's margin where it
    // fits there (the frame sits in the margin), else inside the screen.
    void placeAbout(QPoint centre, int width, int height) {
        const QRect area = screenArea(box_);
        if (!area.isValid())
            return;
        const QRect inside =
            area.marginsRemoved(QMargins(screenMargin, screenMargin, screenMargin, screenMargin));
        const auto place = [](int wanted, int length, int from, int room) {
            return std::clamp(wanted, from, std::max(from, from + room - length));
        };
        const int left = width <= inside.width()
                             ? place(centre.x() - width / 2, width, inside.left(), inside.width())
                             : place(centre.x() - width / 2, width, area.left(), area.width());
        const int top = height <= inside.height()
                            ? place(centre.y() - height / 2, height, inside.top(), inside.height())
                            : place(centre.y() - height / 2, height, area.top(), area.height());
        placed_ = QRect(left, top, width, height);
        standAt(placed_->topLeft());
    }

    void standAt(QPoint topLeft) {
        // move() places a window's frame, whose size is known once the window manager framed it.
        box_.move(topLeft - (box_.geometry().topLeft() - box_.frameGeometry().topLeft()));
    }

    // Until the box is on the screen the window system may still apply a place it was given
    // before the last (its requests answered out of order, Qt's first place applied after ours):
    // as it first shows, a box placed here stands where it was placed. Any place it is given later
    // is the user's, and stays.
    void holdPlaceAsShown() {
        if (onScreen_ || !window_ || !window_->isExposed())
            return;
        onScreen_ = true;
        if (placed_ && box_.geometry().topLeft() != placed_->topLeft())
            standAt(placed_->topLeft());
    }

    // A part of a shown text on the clipboard goes back as the same part of the text given.
    void unmark(QClipboard::Mode mode) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (unmarking_ || !clipboard || !box_.isVisible())
            return;
        const QString copied = clipboard->text(mode);
        if (copied.isEmpty())
            return;
        for (qsizetype index = 0; index < shown_.size(); ++index) {
            const QString& shown = shown_[index];
            const qsizetype at = shown == given_[index] ? -1 : shown.indexOf(copied);
            if (at < 0)
                continue;
            const QString& given = given_[index];
            // The shown text is the given one with marks put in: walk both side by side.
            QString part;
            qsizetype from = 0;
            for (qsizetype position = 0; position < at + copied.size(); ++position) {
                const bool same = from < given.size() && shown[position] == given[from];
                if (same && position >= at)
                    part += given[from];
                from += same ? 1 : 0;
            }
            if (part != copied) {
                unmarking_ = true;
                clipboard->setText(part, mode);
                unmarking_ = false;
            }
            return;
        }
    }

    QMessageBox& box_;
    QStringList given_;
    QStringList shown_;
    bool unmarking_ = false;
    bool sizing_ = false;
    // The size Qt gave the box as it showed, once the box was sized here.
    std::optional<QSize> qtSize_;
    // Where the box was placed here last (frame aside), and whether it has been on the screen
    // since it showed.
    std::optional<QRect> placed_;
    bool onScreen_ = false;
    QPointer<QWindow> window_;
    // Texts given places to break inside a name, the main text and the informative one.
    std::array<bool, 2> broken_{};
};

void raiseApplication(QWidget* dialog) {
    if (QWidget* window = QApplication::activeWindow())
        window->raise();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace

void setAlertTexts(QMessageBox& box, const QString& text, const QString& informativeText) {
    const QString shownText = PlainText::wrappablePaths(text);
    const QString shownInformative = PlainText::wrappablePaths(informativeText);
    box.setTextFormat(Qt::PlainText);
    box.setText(shownText);
    PlainText::setInformativeText(box, shownInformative);
    new AlertTexts(box, {text, informativeText}, {shownText, shownInformative});
}

void setScreenAreaForTests(std::optional<QRect> area) {
    screenAreaForTests = area;
}

QWidget* dialogParent() {
    if (QWidget* active = QApplication::activeWindow(); active && !(active->windowType() == Qt::Popup))
        return active;
    QWidget* fallback = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
            continue;
        if (qobject_cast<QMainWindow*>(window))
            return window;
        if (!fallback && window->windowType() == Qt::Window)
            fallback = window;
    }
    return fallback;
}

std::optional<qsizetype> alert(Style style, const QString& message, const QString& informativeText,
                               const QStringList& buttons, bool bringToFront, QWidget* parent) {
    QMessageBox box(parent);
    switch (style) {
    case Style::information:
        box.setIcon(QMessageBox::Information);
        break;
    case Style::warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Style::critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    setAlertTexts(box, message, informativeText);
    QList<QAbstractButton*> added;
    for (qsizetype index = 0; index < buttons.size(); ++index) {
        // Roles only order the buttons on screen; the answer is read from the button itself.
        QPushButton* button =
            box.addButton(buttons[index], index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (index == 0)
            box.setDefaultButton(button);
        added.append(button);
    }
    if (bringToFront)
        raiseApplication(&box);
    box.exec();
    const qsizetype chosen = added.indexOf(box.clickedButton());
    return chosen >= 0 ? std::optional<qsizetype>(chosen) : std::nullopt;
}

std::optional<QString> prompt(const QString& title, const QString& message, const QString& initialValue,
                              QWidget* parent, std::optional<qsizetype> selectedLength) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(title, &dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    if (!message.isEmpty()) {
        auto* text = new QLabel(&dialog);
        text->setTextFormat(Qt::PlainText);
        text->setText(PlainText::wrappablePaths(message));
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    auto* field = new QLineEdit(initialValue, &dialog);
    field->setObjectName(QStringLiteral("promptField"));
    field->setMinimumSize(320, 24);
    // The suggested name (or the part asked for) is selected so that typing replaces it rather than
    // extending it.
    if (selectedLength && *selectedLength < initialValue.size())
        field->setSelection(0, int(std::max<qsizetype>(0, *selectedLength)));
    else
        field->selectAll();
    layout->addWidget(field);
    // The field holds the focus when the dialog opens: a dialog otherwise gives it to its default
    // button, where typing does nothing.
    field->setFocus();
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* done = box->addButton(localized("Done"), QDialogButtonBox::AcceptRole);
    box->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    done->setDefault(true);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    raiseApplication(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

} // namespace kestrune::MessageDialogs
