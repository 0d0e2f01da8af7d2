#include "ui/message_dialogs.h"

#include "base/localization.h"
#include "ui/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune::MessageDialogs {

namespace {

// Characters a line of an alert's informative text has room for.
constexpr int informativeLineCharacters = 44;

// Gives the informative text its room once the box's fonts are known (before Qt sizes the box as
// it shows), and keeps the marks where a path may wrap out of what is copied from the box: its
// labels are selectable, and a path pasted into a terminal with a zero-width space in it names no
// file.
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
        if (watched == &box_ && event->type() == QEvent::Show)
            giveRoom();
        return false;
    }

private:
    void giveRoom() {
        auto* label = box_.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label || label->text().isEmpty())
            return;
        const QFontMetrics metrics(label->font());
        int wanted = std::min(metrics.horizontalAdvance(label->text()),
                              informativeLineCharacters * metrics.averageCharWidth());
        if (const QScreen* screen = box_.screen())
            wanted = std::min(wanted, screen->availableGeometry().width() / 2);
        label->setMinimumWidth(std::max(label->minimumWidth(), wanted));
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
