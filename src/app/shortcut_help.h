#pragma once

#include "app/menu_commands.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

// One line of the shortcut help: the English title, the symbol and its key caps left to right.
struct ShortcutHelpEntry {
    QString title;
    QString symbol;
    QStringList keys;
    bool operator==(const ShortcutHelpEntry&) const = default;
};

namespace ShortcutHelp {

// The caps of a key sequence with Linux names: Ctrl, Shift, Alt, Super in that order, then the
// key. Space stays "Space" (the sheet localises it); Delete is "Del".
QStringList keyCaps(const QKeySequence& sequence);

// The first section, made from the menu's own key sequences.
QList<ShortcutHelpEntry> commandEntries();
// The rows above whose commands this build offers: the sheet shows only keys that do something.
QList<ShortcutHelpEntry> offeredCommandEntries();
// "In Quick Look": keys the preview handles itself. "/" separates alternatives.
QList<ShortcutHelpEntry> quickLookEntries();

} // namespace ShortcutHelp

} // namespace kestrune
