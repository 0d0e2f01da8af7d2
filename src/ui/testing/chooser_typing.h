#pragma once

// Answers the next file chooser as a user does at the keyboard. Test-only.

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>

namespace kestrune::testing {

// When the chooser shows: notes the folder it opened on, then types `typed` into its name field and
// presses its button, or dismisses it when nothing is to be typed. openedOn must outlive the chooser.
inline void answerChooserWhenShown(QStringList& openedOn, const QString& typed) {
    QTimer::singleShot(0, [&openedOn, typed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        openedOn.append(dialog->directory().absolutePath());
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        // The dialog has the keyboard, as on a desktop: Qt's dialog writes the name of what its
        // completion selected into a field that has not.
        dialog->activateWindow();
        QApplication::setActiveWindow(dialog);
        name->setFocus();
        ASSERT_TRUE(name->hasFocus());
        for (const QChar key : typed) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QCoreApplication::sendEvent(name, &press);
        }
        QCoreApplication::processEvents();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->hide();
        QPushButton* accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        accept->setFocus();
        accept->click();
        if (dialog->isVisible()) {
            auto* problem = dialog->findChild<QLabel*>(QStringLiteral("chooserProblem"));
            ADD_FAILURE() << "still open; the field reads " << name->text().toStdString() << "; "
                          << (problem ? problem->text().toStdString() : std::string());
            dialog->reject();
        }
    });
}

} // namespace kestrune::testing
