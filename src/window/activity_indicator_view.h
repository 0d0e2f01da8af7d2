#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kestrune {

// The small indeterminate spinner: an arc that turns while the widget is shown.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    explicit ActivityIndicator(int diameter = 16, QWidget* parent = nullptr);
    bool isSpinning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    qreal angle_ = 0;
    QVariantAnimation* turn_;
};

} // namespace kestrune
