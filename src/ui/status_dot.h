#pragma once

#include <QWidget>

namespace kestrune {

// A 7-point dot with a soft halo: green while active, grey otherwise.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 7;
    // The halo's stroke reaches half its width beyond the dot.
    static constexpr int haloWidth = 4;

    explicit StatusDot(bool active = false, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    QColor colour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_;
};

} // namespace kestrune
