#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

namespace kestrune {

// A grid of equally wide columns that fills each row with as many columns of at least the minimum
// width as fit beside each other, and reflows its cells when it is resized. Cells keep the order
// they were added in, left to right and then top to bottom; each row is as tall as its tallest
// cell.
class AdaptiveGrid : public QWidget {
    Q_OBJECT

public:
    AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);

    // How many columns of at least `minimumColumnWidth` fit into `width` with `spacing` between
    // them; always at least one.
    static int columnsFor(int width, int minimumColumnWidth, int spacing);

    void addWidget(QWidget* cell);
    const QList<QWidget*>& cells() const { return cells_; }
    int columnCount() const { return columns_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow(int columns);

    int minimumColumnWidth_;
    int spacing_;
    int columns_ = 1;
    QGridLayout* layout_;
    QList<QWidget*> cells_;
};

} // namespace kestrune
