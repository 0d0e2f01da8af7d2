/*
 * Builds the warning box that shows the files about to be removed, and runs it modally. make()
 * creates the buttons and gives them object names; present() looks the buttons up by those same
 * names and compares them with the one clicked, so a name changed in one must change in the other.
 * Index 0 is the cancelling button in both. The box belongs to the caller of make(), and present()
 * destroys its own on return.
 */
#include "packages/mac_metadata_alert_view.h"

#include "base/localization.h"
#include "ui/message_dialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kestrune::MacMetadataAlertView {

std::unique_ptr<QMessageBox> make(const PackageOps::CleanupAlert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("macMetadataAlert"));
    box->setIcon(QMessageBox::Warning);
    MessageDialogs::setAlertTexts(*box, alert.message, alert.informativeText);
    for (qsizetype index = 0; index < alert.buttons.size(); ++index) {
        // Qt takes a sole reject-role button as the escape button, so the order of `alert.buttons`
        // matters: the cancelling text must come first.
        QPushButton* button = box->addButton(
            alert.buttons.at(index), index == 0 ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        button->setObjectName(index == 0 ? QStringLiteral("cancelButton") : QStringLiteral("removeButton"));
        if (index == 0)
            box->setDefaultButton(button);
    }

    auto* list = new QPlainTextEdit(box.get());
    list->setObjectName(QStringLiteral("metadataFileList"));
    list->setReadOnly(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setFrameShape(QFrame::StyledPanel);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    list->setFont(mono);
    list->setPlainText(alert.fileList);
    list->setFixedSize(listWidth, listHeight);
    list->setAccessibleName(localized("Files to remove"));
    // The message box has no accessory slot: the list goes above its buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        auto* buttons = box->findChild<QDialogButtonBox*>();
        const int at = buttons ? grid->indexOf(buttons) : -1;
        // Without a button box in the grid these values stand, and the list gets a new row below
        // everything else.
        int row = grid->rowCount();
        int column = 0;
        int rowSpan = 1;
        int columnSpan = grid->columnCount();
        if (at >= 0) {
            grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
            // A grid layout cannot insert a row, so the button box is taken out and put back one
            // lower: from row 2, say, the list gets row 2 and the buttons row 3.
            grid->removeWidget(buttons);
        }
        grid->addWidget(list, row, 0, 1, grid->columnCount());
        if (buttons)
            grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
    }
    return box;
}

std::optional<qsizetype> present(const PackageOps::CleanupAlert& alert, QWidget* parent) {
    const std::unique_ptr<QMessageBox> box = make(alert, parent);
    box->exec();
    for (qsizetype index = 0; index < alert.buttons.size(); ++index) {
        QAbstractButton* button = box->findChild<QAbstractButton*>(
            index == 0 ? QStringLiteral("cancelButton") : QStringLiteral("removeButton"));
        // clickedButton() is null when no button closed the box; the first test keeps a failed
        // lookup, null as well, from matching it.
        if (button && button == box->clickedButton())
            return index;
    }
    return std::nullopt;
}

} // namespace kestrune::MacMetadataAlertView
