/*
 * Builds the rows of the shortcut help as plain data, which the sheet then localises and draws. A
 * fixed table gives each command's title, symbol and order, while its keys are asked of the menu
 * whenever a list is made, so the help follows the menu's shortcuts. The full list and the offered
 * list walk the same table and differ only in a filter. The preview's rows have no menu command
 * behind them, so their keys are written out here.
 */
#include "app/shortcut_help.h"

namespace kestrune::ShortcutHelp {

// Reads only the first chord of the sequence. Ctrl+Shift+D becomes "Ctrl", "Shift", "D".
QStringList keyCaps(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        return {};
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    QStringList caps;
    // The order of these tests is the order of the caps, however the flags were combined.
    if (modifiers & Qt::ControlModifier)
        caps << QStringLiteral("Ctrl");
    if (modifiers & Qt::ShiftModifier)
        caps << QStringLiteral("Shift");
    if (modifiers & Qt::AltModifier)
        caps << QStringLiteral("Alt");
    if (modifiers & Qt::MetaModifier)
        caps << QStringLiteral("Super");
    switch (combination.key()) {
    case Qt::Key_Space:
        caps << QStringLiteral("Space");
        break;
    case Qt::Key_Delete:
        caps << QStringLiteral("Del");
        break;
    case Qt::Key_Left:
        caps << QStringLiteral("←");
        break;
    case Qt::Key_Right:
        caps << QStringLiteral("→");
        break;
    case Qt::Key_Escape:
        caps << QStringLiteral("Esc");
        break;
    default:
        // The key is turned to text without its modifiers, which already have caps: Ctrl+U adds
        // just "U" here.
        caps << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        break;
    }
    return caps;
}

namespace {

struct CommandRow {
    const char* title;
    const char* symbol;
    MenuCommand command;
};

// Made once, at the first call. The order here is the order of the rows in the sheet.
const QList<CommandRow>& commandRows() {
    static const QList<CommandRow> rows{
        {QT_TRID_NOOP("Upload Files…"), "square.and.arrow.up", MenuCommand::uploadFiles},
        {QT_TRID_NOOP("Download Selected…"), "square.and.arrow.down", MenuCommand::downloadSelected},
        {QT_TRID_NOOP("New Folder…"), "folder.badge.plus", MenuCommand::newFolder},
        {QT_TRID_NOOP("Search Device…"), "magnifyingglass", MenuCommand::searchDevice},
        {QT_TRID_NOOP("Select All Files"), "checkmark.circle", MenuCommand::selectAllFiles},
        {QT_TRID_NOOP("Delete"), "trash", MenuCommand::deleteSelection},
        {QT_TRID_NOOP("Quick Look"), "eye", MenuCommand::quickLook},
        {QT_TRID_NOOP("Back"), "chevron.left", MenuCommand::back},
        {QT_TRID_NOOP("Refresh"), "arrow.clockwise", MenuCommand::refresh},
        {QT_TRID_NOOP("Toggle Sidebar"), "sidebar.left", MenuCommand::toggleSidebar},
        {QT_TRID_NOOP("Settings"), "gearshape", MenuCommand::settings},
        {QT_TRID_NOOP("Keyboard Shortcuts"), "keyboard", MenuCommand::keyboardShortcuts},
    };
    return rows;
}

// Titles are read as UTF-8 because some hold "…"; the symbol names are plain ASCII. The title
// stays English, as the key for localized().
ShortcutHelpEntry entryOf(const CommandRow& row) {
    return {QString::fromUtf8(row.title), QString::fromLatin1(row.symbol),
            keyCaps(MenuCommands::shortcut(row.command))};
}

} // namespace

QList<ShortcutHelpEntry> commandEntries() {
    QList<ShortcutHelpEntry> entries;
    for (const CommandRow& row : commandRows())
        entries.append(entryOf(row));
    return entries;
}

QList<ShortcutHelpEntry> offeredCommandEntries() {
    QList<ShortcutHelpEntry> entries;
    for (const CommandRow& row : commandRows())
        if (MenuCommands::isOffered(row.command))
            entries.append(entryOf(row));
    return entries;
}

// The "/" is an item of its own, which the sheet draws as a separator and not as a cap: Close has
// "Space", "/", "Esc".
QList<ShortcutHelpEntry> quickLookEntries() {
    return {
        {QStringLiteral(QT_TRID_NOOP("Previous")), QStringLiteral("arrow.left"),
         keyCaps(QKeySequence(Qt::Key_Left))},
        {QStringLiteral(QT_TRID_NOOP("Next")), QStringLiteral("arrow.right"),
         keyCaps(QKeySequence(Qt::Key_Right))},
        {QStringLiteral(QT_TRID_NOOP("Close")), QStringLiteral("xmark"),
         keyCaps(QKeySequence(Qt::Key_Space)) + QStringList{QStringLiteral("/")} +
             keyCaps(QKeySequence(Qt::Key_Escape))},
    };
}

} // namespace kestrune::ShortcutHelp
