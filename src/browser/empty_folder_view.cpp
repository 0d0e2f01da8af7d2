/*
 * Supplies the texts for an empty and for a filtered folder and shows them as a centred column of
 * symbol, title, wrapped explanation and optional button. setTexts stores texts and action, and
 * rebuilds the child widgets only if the texts differ. The appearance callback rebuilds them too,
 * because the colours are resolved while building.
 */
#include "browser/empty_folder_view.h"

#include "base/localization.h"
#include "browser/file_row.h"
#include "ui/button_styles.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

EmptyFolderTexts EmptyFolderTexts::empty(bool canWrite) {
    if (canWrite)
        return {QStringLiteral("folder"), localized("This folder is empty"),
                localized("Drag files here from your file manager"), localized("Choose Files\u2026")};
    // The null button text is what makes rebuild leave the button out.
    return {QStringLiteral("folder"), localized("This folder is empty"),
            localized("There are no items in this section"), QString()};
}

EmptyFolderTexts EmptyFolderTexts::filtered() {
    return {QStringLiteral("line.3.horizontal.decrease.circle"), localized("No matching items"),
            localized("This folder has items, but the current filter hides them."),
            localized("Clear Filter")};
}

EmptyFolderView::EmptyFolderView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("emptyFolder"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignCenter);
    followAppearance(this, [this] {
        // Before the first setTexts the layout is empty, and a rebuild would put up blank labels.
        if (this->layout()->count() > 0)
            rebuild();
    });
}

void EmptyFolderView::setTexts(const EmptyFolderTexts& texts, std::function<void()> action) {
    // Taken over even when the texts are unchanged: the button looks up `action_` at the click, so
    // a new action needs no rebuild.
    action_ = std::move(action);
    // The count matters on the first call: texts equal to the default ones must still be built
    // once.
    if (texts == texts_ && layout()->count() > 0)
        return;
    texts_ = texts;
    rebuild();
}

void EmptyFolderView::rebuild() {
    QLayout* layout = this->layout();
    // Later: the old button may be the one whose click is being handled right now.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detached now, so that until the deferred deletion a search by object name finds only
            // the new widgets.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the item, which does not own its widget; deleting it leaves the widget
        // to deleteLater.
        delete item;
    }
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        browserSymbol(texts_.symbol, 34, MTPTheme::tertiaryText().resolved(this), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(texts_.title, this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(interfaceFont(16, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    auto* explanation = new QLabel(texts_.explanation, this);
    explanation->setObjectName(QStringLiteral("emptyExplanation"));
    explanation->setFont(interfaceFont(12));
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);
    explanation->setMinimumWidth(360);
    QPalette secondary = explanation->palette();
    secondary.setColor(QPalette::WindowText, MTPTheme::secondaryText().resolved(this));
    explanation->setPalette(secondary);
    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(explanation);
    if (!texts_.button.isEmpty()) {
        auto* button = new PrimaryButton(texts_.button, this);
        button->setObjectName(QStringLiteral("emptyAction"));
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (action_)
                action_();
        });
        layout->addWidget(button);
        layout->setAlignment(button, Qt::AlignHCenter);
    }
    // Children created while the view is already visible start hidden. The layout holds only
    // widgets here, so widget() is not null.
    for (int index = 0; index < layout->count(); ++index)
        layout->itemAt(index)->widget()->show();
    layout->activate();
}

} // namespace kestrune
