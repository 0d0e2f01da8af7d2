#include "ui/plain_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace kestrune::PlainText {

QString escapedMnemonic(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

QString toolTip(const QString& text) {
    if (text.isEmpty())
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

void setButtonText(QAbstractButton& button, const QString& text) {
    button.setText(text);
    // setText grabbed the mnemonic of an "&"; an empty shortcut releases it.
    button.setShortcut(QKeySequence());
    // The accessible name would otherwise be the text with its "&" taken out.
    button.setAccessibleName(text);
}

void setInformativeText(QMessageBox& box, const QString& text) {
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace kestrune::PlainText
