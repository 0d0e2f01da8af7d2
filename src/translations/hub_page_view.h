#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace kestrune {

// The frame of a hub page: a vertical scroll view on the canvas whose content is one column, at
// most `maximumContentWidth` wide and kept at the leading edge, with a margin of 32 all round and
// 22 between its parts.
class HubPageView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int pageMargin = 32;
    static constexpr int partSpacing = 22;

    HubPageView(int maximumContentWidth, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    QWidget* content() const { return content_; }

protected:
    // The header: a large title with its symbol, a line under it and a smaller note.
    void addHeader(const QString& symbol, const QString& title, const QString& subtitle, double subtitleSize,
                   const QString& note, double noteSize);

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

} // namespace kestrune
