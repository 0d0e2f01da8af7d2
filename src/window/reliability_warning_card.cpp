/*
 * Builds two surface cards: a reliability warning with its solution and optional buttons, and a
 * short notice with one mark and one text. Each takes its symbol and tint from rules keyed by its
 * kind, so the widgets hold no such choice themselves. Texts are laid out once in the
 * constructors, and neither card has a setter here, so a different warning or notice needs a new
 * card. The warning card hands clicks to the owner's actions and does not close itself.
 */
#include "window/reliability_warning_card.h"

#include "base/localization.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/plain_text.h"
#include "ui/symbol_button.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "window/transfer_panel_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Data texts: shown as they are, never as rich text; a path in them (the journal's file) wraps at
// its "/" only, and is read out without the marks that let it.
QLabel* wrappedLabel(const QString& text, const QFont& font, const ThemeColor* colour, QWidget* parent) {
    // A null colour gives a plain QLabel, which keeps the palette's text colour; otherwise the
    // themed label paints in the colour given.
    QLabel* label = colour ? new ThemedLabel(*colour, font, parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    const QString shown = PlainText::wrappablePaths(text);
    label->setText(shown);
    // The accessible name is set only when the shown text differs; otherwise the label's own text
    // is already what should be read out.
    if (shown != text)
        label->setAccessibleName(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The warning parameter is moved into the member first, so the body must read warning_ and not
// warning. Titles and actions come in pairs, and any of them may be empty.
ReliabilityWarningCard::ReliabilityWarningCard(ReliabilityWarning warning,
                                               std::optional<QString> primaryTitle, Action primaryAction,
                                               std::optional<QString> secondaryTitle, Action secondaryAction,
                                               Action dismissAction, QWidget* parent)
    : SurfaceCard(true, parent)
    , warning_(std::move(warning)) {
    setObjectName(QStringLiteral("reliabilityWarningCard"));
    auto* content = new QWidget(this);
    // The fixed width is what the wrapping labels break against; longer texts make the card
    // taller, not wider.
    content->setFixedWidth(width);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* first = new QHBoxLayout;
    first->setSpacing(9);
    auto* symbol = new ContextualSymbol(WarningCardRules::symbol(warning_.kind), 16, content);
    symbol->setColour(panelColor(WarningCardRules::tint(warning_.kind)));
    first->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = wrappedLabel(warning_.shownTitle(), interfaceFont(12, QFont::Bold), nullptr, content);
    title_->setObjectName(QStringLiteral("warningTitle"));
    texts->addWidget(title_);
    texts->addWidget(
        wrappedLabel(warning_.shownMessage(), interfaceFont(10.5), &MTPTheme::secondaryText(), content));
    // The solution is put into the translated pattern before wrapping, so a path inside it can
    // still break at its "/".
    texts->addWidget(wrappedLabel(localizedFormat("Solution: %1").arg(warning_.shownSolution()),
                                  interfaceFont(10.5, QFont::Medium), &MTPTheme::primaryText(), content));
    first->addLayout(texts, 1);
    first->addSpacing(4);
    // With no dismiss action there is no close button at all. The handlers here and below capture
    // their actions by value, because the constructor's parameters are gone by the time of a
    // click.
    if (dismissAction) {
        auto* close = new SymbolButton(QStringLiteral("xmark"), 12, MTPTheme::secondaryText(), content);
        close->setFixedSize(28, 28);
        close->setAccessibleName(localized("Close"));
        connect(close, &QToolButton::clicked, this, [dismissAction] { dismissAction(); });
        first->addWidget(close, 0, Qt::AlignTop);
    }
    column->addLayout(first);

    // The rules see only whether each title and action is present. The titles are dereferenced
    // below without another check, so a button may be allowed only when its title exists.
    const WarningCardRules::Buttons buttons = WarningCardRules::buttons(
        primaryTitle.has_value(), bool(primaryAction), secondaryTitle.has_value(), bool(secondaryAction));
    if (buttons.row) {
        auto* buttonRow = new QWidget(content);
        auto* row = new QHBoxLayout(buttonRow);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch comes first and takes the spare width, which pushes the buttons to the row's
        // far end with the primary one last.
        row->addStretch(1);
        if (buttons.secondary) {
            // The titles are keys handed in by the owner, looked up here.
            auto* secondary = new QPushButton(localized(*secondaryTitle), buttonRow);
            connect(secondary, &QPushButton::clicked, this, [secondaryAction] { secondaryAction(); });
            row->addWidget(secondary);
        }
        if (buttons.primary) {
            auto* primary = new PrimaryButton(localized(*primaryTitle), buttonRow);
            connect(primary, &PrimaryButton::clicked, this, [primaryAction] { primaryAction(); });
            row->addWidget(primary);
        }
        column->addWidget(buttonRow);
    }
    contentLayout()->addWidget(content);
}

NoticeCard::NoticeCard(const QString& message, NoticeKind kind, QWidget* parent)
    : SurfaceCard(true, parent)
    , kind_(kind)
    , text_(nullptr) {
    setObjectName(QStringLiteral("noticeCard"));
    auto* content = new QWidget(this);
    content->setMinimumHeight(24);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    auto* symbol = new ContextualSymbol(NoticeCardRules::symbol(kind_), 16, content);
    // The notice tests find the mark by this object name, so renaming it here breaks them.
    symbol->setObjectName(QStringLiteral("noticeMark"));
    symbol->setColour(panelColor(NoticeCardRules::tint(kind_)));
    row->addWidget(symbol);
    text_ = new QLabel(message, content);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(interfaceFont(12, QFont::Medium));
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    // One static text for assistive technology.
    setAccessibleName(message);
    symbol->setAccessibleName(QString());
    contentLayout()->addWidget(content);
}

QSize NoticeCard::sizeHint() const {
    // A wrapping label asks for a narrower, taller shape than one line; the card asks for the one
    // line, and its owner gives it less (and more height) only where the line does not fit.
    QSize hint = SurfaceCard::sizeHint();
    const int oneLine = text_->fontMetrics().horizontalAdvance(text_->text()) + 2 * text_->margin() + 1;
    // Only the label's share of the width is replaced, so the symbol, spacing and padding stay
    // counted. If the base hint is 180 wide with 120 for the label, and the line needs 201, the
    // result is 180 - 120 + 201 = 261. The height stays as the base class gave it.
    hint.setWidth(hint.width() - text_->sizeHint().width() + oneLine);
    return hint;
}

} // namespace kestrune
