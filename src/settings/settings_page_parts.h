#pragma once

#include <QFont>
#include <QString>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace kestrune {

class ThemeColor;
class ThemedLabel;

// Small pieces the settings pages are put together from: a label in the interface face that
// keeps its theme colour, and margin-free rows and columns.
ThemedLabel* settingsLabel(const QString& text, const ThemeColor& colour, double designSize,
                           QFont::Weight weight = QFont::Normal);
// The same, wrapping onto as many lines as it needs.
ThemedLabel* settingsWrappingLabel(const QString& text, const ThemeColor& colour, double designSize,
                                   QFont::Weight weight = QFont::Normal);
QVBoxLayout* settingsColumn(QWidget* owner, int spacing);
QHBoxLayout* settingsRow(QWidget* owner, int spacing);

} // namespace kestrune
