#pragma once

#include <QLayout>
#include <QList>

namespace kestrune {

// The status cards one above the other, each as wide as it asks (never wider than the column),
// against the column's right edge, and each as high as its texts need at the width it gets. A box
// layout with aligned items asks an item's height at the column's whole width: a card narrower
// than the column then gets the height of its texts at a wider line and is cut or drawn over.
class StatusColumnLayout : public QLayout {
public:
    explicit StatusColumnLayout(QWidget* parent = nullptr);
    ~StatusColumnLayout() override;

    // At `index` among the items; at the end when `index` is out of range.
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

    // How high the shown items other than `widget` stand in a column `width` wide (margins
    // included), with the spacing that keeps them apart from it: what they leave it of a room.
    int heightBeside(const QWidget& widget, int width) const;

private:
    // The width and height an item gets in a column `width` wide (margins excluded).
    static int widthIn(const QLayoutItem& item, int width);
    static int heightAt(const QLayoutItem& item, int width);
    int stackedHeight(int width) const;
    // The widest shown item by the given size of its own.
    int widest(QSize (QLayoutItem::*size)() const) const;

    QList<QLayoutItem*> items_;
};

} // namespace kestrune
