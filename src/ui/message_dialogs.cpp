#include "ui/message_dialogs.h"

#include "base/localization.h"
#include "ui/plain_text.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune::MessageDialogs {

namespace {

void raiseApplication(QWidget* dialog) {
    if (QWidget* window = QApplication::activeWindow())
        window->raise();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace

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
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    PlainText::setInformativeText(box, informativeText);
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
                              QWidget* parent) {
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
        auto* text = new QLabel(message, &dialog);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    auto* field = new QLineEdit(initialValue, &dialog);
    field->setObjectName(QStringLiteral("promptField"));
    field->setMinimumSize(320, 24);
    // The suggested name is selected so that typing replaces it rather than extending it.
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
