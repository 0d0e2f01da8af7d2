#include "ui/plain_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTextBoundaryFinder>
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

namespace {

constexpr QChar zeroWidthSpace(0x200B);
constexpr QChar wordJoiner(0x2060);

// A path wraps after its "/" and nowhere else: the layout would also break it after a hyphen
// ("transfer-journal"), before a digit after a letter in some scripts, and so on. Each such place
// inside a word that holds a marked "/" is held by a word joiner.
QString holdOtherBreaks(const QString& shown) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, shown);
    QList<qsizetype> holds;
    qsizetype wordStart = 0;
    bool wordHasPath = false;
    QList<qsizetype> candidates;
    const auto endWord = [&] {
        if (wordHasPath)
            holds.append(candidates);
        candidates.clear();
        wordHasPath = false;
    };
    for (qsizetype index = 0; index < shown.size(); ++index) {
        const QChar c = shown[index];
        if (c.isSpace()) {
            endWord();
            wordStart = index + 1;
            continue;
        }
        if ((c == zeroWidthSpace || c == wordJoiner) && index > 0 && shown[index - 1] == u'/')
            wordHasPath = true;
        if (index == wordStart || c == zeroWidthSpace || c == wordJoiner)
            continue;
        finder.setPosition(index);
        const QChar before = shown[index - 1];
        if (finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity) &&
            before != zeroWidthSpace && before != wordJoiner && before != u'/')
            candidates.append(index);
    }
    endWord();
    QString held = shown;
    for (auto at = holds.crbegin(); at != holds.crend(); ++at)
        held.insert(*at, wordJoiner);
    return held;
}

} // namespace

QString wrappablePaths(const QString& text) {
    const auto opens = [](QChar c) {
        return c.isSpace() || c == u'"' || c == u'\'' || c.category() == QChar::Punctuation_Open ||
               c.category() == QChar::Punctuation_InitialQuote;
    };
    const auto closes = [](QChar c) {
        return c.isSpace() || c == u'"' || c == u'\'' || c.category() == QChar::Punctuation_Close ||
               c.category() == QChar::Punctuation_FinalQuote;
    };
    QString shown;
    shown.reserve(text.size() + text.count(u'/'));
    qsizetype index = 0;
    while (index < text.size()) {
        if (text[index] != u'/') {
            shown += text[index++];
            continue;
        }
        const qsizetype first = index;
        while (index < text.size() && text[index] == u'/')
            ++index;
        shown += QStringView(text).sliced(first, index - first);
        // Nothing follows that could go to the next line.
        if (index == text.size() || closes(text[index]))
            continue;
        // The path begins here ("/home", "~/Documents"): its first name stays with its "/".
        qsizetype start = first;
        if (start > 0 && text[start - 1] == u'~')
            --start;
        const bool begins = start == 0 || opens(text[start - 1]);
        shown += begins ? wordJoiner : zeroWidthSpace;
    }
    return holdOtherBreaks(shown);
}

void setInformativeText(QMessageBox& box, const QString& text) {
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace kestrune::PlainText
