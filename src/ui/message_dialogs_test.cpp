#include "ui/message_dialogs.h"
#include "ui/plain_text.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/wrapped_lines.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Typing replaces what is selected: the whole name, or only the part the caller asked for (a
// file's name without its extension).
TEST(MessageDialogsPrompt, OpensWithTheFocusOnTheSelectedNameSoTypingReplacesIt) {
    struct Case {
        std::optional<qsizetype> selectedLength;
        QString selected;
        QString answer;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("old.txt"), QStringLiteral("n")},
        {3, QStringLiteral("old"), QStringLiteral("n.txt")},
        {7, QStringLiteral("old.txt"), QStringLiteral("n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.toStdString());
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
        const std::optional<QString> answer =
            MessageDialogs::prompt(QStringLiteral("Rename"), QStringLiteral("New name:"),
                                   QStringLiteral("old.txt"), nullptr, c.selectedLength);
        EXPECT_EQ(focused, QStringLiteral("promptField"));
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(answer, std::optional(c.answer));
    }
}

TEST(AlertTexts, APathMayWrapAfterEachSlashInsideItButNotAfterItsFirst) {
    const QString space(QChar(0x200B));
    const QString joiner(QChar(0x2060));
    struct Case {
        QString given;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("Could not read “/home/a/.local/b.zip”."),
         QStringLiteral("Could not read “/") + joiner + QStringLiteral("home/") + space +
             QStringLiteral("a/") + space + QStringLiteral(".local/") + space + QStringLiteral("b.zip”.")},
        {QStringLiteral("«/media/x»"),
         QStringLiteral("«/") + joiner + QStringLiteral("media/") + space + QStringLiteral("x»")},
        {QStringLiteral("in /tmp/2024 or ~/Saves"), QStringLiteral("in /") + joiner + QStringLiteral("tmp/") +
                                                        space + QStringLiteral("2024 or ~/") + joiner +
                                                        QStringLiteral("Saves")},
        // A "//" stays whole; a "/" with nothing after it, or at the end of a name, marks nothing.
        {QStringLiteral("https://host/a"),
         QStringLiteral("https://") + space + QStringLiteral("host/") + space + QStringLiteral("a")},
        {QStringLiteral("“/” and NSZ/XCZ and /"),
         QStringLiteral("“/” and NSZ/") + space + QStringLiteral("XCZ and /")},
        {QStringLiteral("No path here."), QStringLiteral("No path here.")},
        // Inside a path nothing but its "/" lets a line end: not a hyphen. Outside it, all stays.
        {QStringLiteral("«/a-b/c-d.zip» re-read"),
         QStringLiteral("«/") + joiner + QStringLiteral("a-") + joiner + QStringLiteral("b/") + space +
             QStringLiteral("c-") + joiner + QStringLiteral("d.zip» re-read")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainText::wrappablePaths(c.given), c.shown) << c.given.toStdString();
}

// A box whose title is short ("Kestrune") and whose informative text holds a long path: the text
// has room for its words, its path wraps after a "/" inside it (never at a hyphen) and never after
// the first, and the path copied from it is the path as it was given. In English and Russian
// quotes, light and dark.
TEST(AlertTexts, ALongPathInANarrowAlertWrapsAtItsSeparators) {
    const QString path = QStringLiteral(
        "/home/someone/.local/share/Kestrune/transfer-journal-backups/Some Game/2024/save-data.zip");
    struct Case {
        const char* name;
        QString opening;
        QString message;
    };
    const Case cases[] = {
        {"en", QStringLiteral("“"), QStringLiteral("Could not read “") + path + QStringLiteral("”.")},
        {"ru", QStringLiteral("«"), QStringLiteral("Не удалось прочитать «") + path + QStringLiteral("».")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox box;
        box.setIcon(QMessageBox::Critical);
        MessageDialogs::setAlertTexts(box, QStringLiteral("Kestrune"), c.message);
        box.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
        box.show();
        QCoreApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(box, QStringLiteral("alert-long-path-%1").arg(QLatin1String(c.name)),
                                       dark);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(label);
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), 40 * metrics.averageCharWidth());

        const QStringList lines = testing::wrappedLines(*label);
        const std::string seen = lines.join(QLatin1Char('|')).toStdString();
        ASSERT_GE(lines.size(), 2) << seen;
        EXPECT_EQ(lines.join(QString()), c.message);
        for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
            const QString line = lines[index].trimmed();
            EXPECT_FALSE(line.endsWith(c.opening + QLatin1Char('/'))) << seen;
            // Inside the path a line ends at a separator (or at the space in "Some Game").
            if (line.contains(u'/') || line.contains(c.opening)) {
                EXPECT_TRUE(line.endsWith(u'/') || line.endsWith(QStringLiteral("Some"))) << seen;
            }
        }

        // The text is selectable: a part of it copied is that part as given, without the marks.
        const QString part = c.opening + path;
        label->setSelection(int(label->text().indexOf(c.opening)),
                            int(PlainText::wrappablePaths(part).size()));
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(label, &copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), part);
    }
}

} // namespace
} // namespace kestrune
