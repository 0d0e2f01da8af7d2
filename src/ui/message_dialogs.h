#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

class QMessageBox;
class QWidget;

namespace kestrune {

// The modal message boxes behind every question the application asks: an alert with its buttons
// in order (the first is the default one) and a one-line text prompt with "Done" and "Cancel". The
// composition root hands them to the engine's dialog interface; nothing else calls them, so tests
// answer the questions there and never see a dialog.
namespace MessageDialogs {

// The window a dialog opens over (Qt centres a dialog on its parent): the active window, else
// the application's main window, so that a question asked while another program has the focus
// does not land in a corner of the screen. Nothing when no window is shown.
QWidget* dialogParent();

enum class Style { information, warning, critical };

// The texts of an alert, as every alert of the application sets them: plain text, paths in them
// wrapping at their "/" (PlainText::wrappablePaths), and the informative text given room for about
// 44 characters a line (half the screen at most; Qt sizes a box by its title and buttons, and a
// short title left a path a column of a few letters). Every character is drawn: the box grows, up
// to its screen, as wide as the widest part that cannot wrap (a long name in a path), and a part
// wider than the screen allows breaks inside it. What is copied from the box is copied as given.
void setAlertTexts(QMessageBox& box, const QString& text, const QString& informativeText);
// Tests: the screen area alerts fit in instead of their screen's; nothing gives the screen's back.
void setScreenAreaForTests(std::optional<QRect> area);

// The index of the chosen button; nothing when the box was closed another way.
std::optional<qsizetype> alert(Style style, const QString& message, const QString& informativeText,
                               const QStringList& buttons, bool bringToFront, QWidget* parent = nullptr);
// The text exactly as typed after "Done"; nothing after "Cancel" or closing. The field opens with
// the first `selectedLength` characters of the initial value selected, all of it when none.
std::optional<QString> prompt(const QString& title, const QString& message, const QString& initialValue,
                              QWidget* parent = nullptr,
                              std::optional<qsizetype> selectedLength = std::nullopt);

} // namespace MessageDialogs
} // namespace kestrune
