#include "base/localization.h"
#include "base/settings_store.h"
#include "ui/message_dialogs.h"
#include "ui/plain_text.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/wrapped_lines.h"
#include "ui/view_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextLayout>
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

// The lines a wrapping label lays its text out in at its width, each with the width its letters
// take, as its text layout breaks them.
struct LaidLine {
    QString text;
    qreal naturalWidth;
};

QList<LaidLine> laidLines(const QLabel& label) {
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<LaidLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        QString shown = label.text().mid(line.textStart(), line.textLength());
        shown.remove(QChar(0x200B)).remove(QChar(0x2060));
        lines.append({shown, line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

// A name in a path that cannot wrap (its hyphens are held so that the path stays one) and is wider
// than the alert's column: the alert grows to show it whole, as far as its screen allows, and
// beyond that the name breaks. On a narrow and a wide screen, in English and Russian at the
// default and the large text size, every character of the path is in a line that fits the label,
// the label lies inside the alert and the alert inside the screen.
TEST(AlertTexts, EveryCharacterOfALongNameInAPathIsDrawnInsideTheAlert) {
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    const QString hyphenated = QStringLiteral("very-long-folder-name-with-many-hyphens-in-it");
    struct Path {
        const char* name;
        QString path;
        // The name that stays whole on a wide screen; none when it is too wide for any.
        QString whole;
    };
    const Path paths[] = {
        {"hyphens", QStringLiteral("/home/someone/Backups/") + hyphenated + QLatin1Char('/'), hyphenated},
        {"endless",
         QStringLiteral("/home/someone/") + QString(QStringLiteral("SaveDataOfAGame")).repeated(12) +
             QStringLiteral(".zip"),
         QString()},
    };
    struct Screen {
        const char* name;
        QRect area;
    };
    const Screen screens[] = {{"narrow", QRect(0, 0, 640, 480)}, {"wide", QRect(0, 0, 1400, 900)}};
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        ViewEnvironment environment;
        environment.applyToApplication();
        for (const Screen& screen : screens) {
            MessageDialogs::setScreenAreaForTests(screen.area);
            for (const Path& path : paths) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                                 .arg(variant, QLatin1String(screen.name), QLatin1String(path.name))
                                 .toStdString());
                const QString message = localizedFormat("Could not read the folder “%1”.").arg(path.path);
                QMessageBox box;
                box.setIcon(QMessageBox::Critical);
                MessageDialogs::setAlertTexts(box, QStringLiteral("Kestrune"), message);
                box.addButton(localized("Close"), QMessageBox::RejectRole);
                box.show();
                QCoreApplication::processEvents();
                auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                ASSERT_TRUE(label);

                const QList<LaidLine> lines = laidLines(*label);
                QStringList texts;
                for (const LaidLine& line : lines)
                    texts.append(line.text);
                const std::string seen = texts.join(QLatin1Char('|')).toStdString();
                EXPECT_EQ(texts.join(QString()), message) << seen;
                for (const LaidLine& line : lines) {
                    EXPECT_LE(line.naturalWidth, label->contentsRect().width())
                        << line.text.toStdString() << " in " << seen;
                }
                if (!path.whole.isEmpty() && QLatin1String(screen.name) == QLatin1String("wide")) {
                    EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [&](const QString& line) {
                        return line.contains(path.whole);
                    })) << seen;
                }
                const QRect labelInBox(label->mapTo(&box, QPoint()), label->size());
                EXPECT_TRUE(box.rect().contains(labelInBox))
                    << "label " << labelInBox.x() << "+" << labelInBox.width() << " in " << box.width();
                EXPECT_TRUE(screen.area.contains(box.frameGeometry()))
                    << "alert " << box.frameGeometry().x() << "+" << box.frameGeometry().width() << " on "
                    << screen.area.width();

                // Copied, the text is the one given, without the places it was let break.
                label->setSelection(0, int(label->text().size()));
                QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
                QCoreApplication::sendEvent(label, &copy);
                EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), message.toStdString());

                for (const bool dark : {false, true})
                    render::renderInAppearance(
                        box,
                        QStringLiteral("alert-long-name-%1-%2-%3")
                            .arg(QLatin1String(path.name), variant, QLatin1String(screen.name)),
                        dark);
            }
        }
    });
    MessageDialogs::setScreenAreaForTests(std::nullopt);
    setInterfaceSettingsStore(nullptr);
    QApplication::setPalette(palette);
    QApplication::setFont(font);
}

} // namespace
} // namespace kestrune
