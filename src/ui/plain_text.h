#pragma once

#include <QString>

class QAbstractButton;
class QFont;
class QLabel;
class QMessageBox;
class QWidget;

namespace kestrune {

// Names from the device or from local files are shown as they are written: never markup that
// could load a resource, never an Alt+letter shortcut taken from an "&" in them.
namespace PlainText {

// For the text of an action, a menu item or a button Qt draws: each "&" doubled, so Qt shows one
// "&" and makes no shortcut of it.
QString escapedMnemonic(const QString& text);
// For a tooltip, which Qt reads as rich text when it looks like markup: the text escaped and
// kept on one line as written.
QString toolTip(const QString& text);
// A button that draws its own text: the name as its text and accessible name, with the shortcut
// Qt would take from an "&" in it released.
void setButtonText(QAbstractButton& button, const QString& text);
// A label that shows the text as written, in the font given.
QLabel* label(const QString& text, const QFont& font, QWidget* parent = nullptr);
// QMessageBox::setTextFormat reaches its main text only; the informative text is set plain here.
void setInformativeText(QMessageBox& box, const QString& text);
// The text as a wrapped label shows it: a path in it may wrap after each "/" inside it (a zero-width
// space; Qt breaks there only before a letter, so "/.local" or "/2024" held a whole path on one
// line), never after the "/" that begins it (a word joiner: "“/" alone at a line's end). A run of
// "//" stays whole. Every other place the layout could break a word that holds such a path (after
// a hyphen, say) is held by a word joiner, in every language.
QString wrappablePaths(const QString& text);

} // namespace PlainText

} // namespace kestrune
