#include "settings/settings_symbol_button_view.h"

#include "ui/contextual_symbol.h"
#include "ui/mtp_theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrune {

SettingsSymbolButton::SettingsSymbolButton(const QString& symbol, const QString& text, int minimumHeight,
                                           QWidget* parent)
    : QPushButton(parent)
    , symbol_(new ContextualSymbol(symbol, 16))
    , text_(new QLabel(text))
    , minimumHeight_(minimumHeight) {
    auto* label = new QHBoxLayout(this);
    label->setContentsMargins(12, 4, 12, 4);
    label->setSpacing(7);
    symbol_->setColour(MTPTheme::primaryText());
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setTextFormat(Qt::PlainText);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(symbol_);
    label->addWidget(text_);
    setLabel(symbol, text);
}

void SettingsSymbolButton::setLabel(const QString& symbol, const QString& text) {
    symbol_->setName(symbol);
    text_->setText(text);
    setAccessibleName(text);
    updateGeometry();
}

QString SettingsSymbolButton::labelText() const {
    return text_->text();
}

QSize SettingsSymbolButton::sizeHint() const {
    return layout()->sizeHint().expandedTo(QSize(0, minimumHeight_));
}

} // namespace kestrune
