#include "ui/message_dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(MessageDialogsPrompt, OpensWithTheFocusOnTheSelectedNameSoTypingReplacesIt) {
    QString focused;
    QString selected;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QWidget* focus = dialog->focusWidget();
        focused = focus ? focus->objectName() : QString();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("promptField"));
        ASSERT_NE(field, nullptr);
        selected = field->selectedText();
        // A key reaches whatever has the focus, as a typed letter does.
        if (focus) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
            QCoreApplication::sendEvent(focus, &press);
        }
        dialog->accept();
    });
    const std::optional<QString> answer = MessageDialogs::prompt(
        QStringLiteral("Rename"), QStringLiteral("New name:"), QStringLiteral("old.txt"));
    EXPECT_EQ(focused, QStringLiteral("promptField"));
    EXPECT_EQ(selected, QStringLiteral("old.txt"));
    EXPECT_EQ(answer, std::optional(QStringLiteral("n")));
}

} // namespace
} // namespace kestrune
