#pragma once

#include <QMargins>
#include <QWidget>

class QVBoxLayout;

namespace kestrune {

// The card every screen groups its content in: elevated surface, large rounded corners, a thin
// outline and a shadow (deep when shadowed, barely there otherwise). The shadow is painted in a
// margin the card keeps around its surface, since a widget cannot paint outside itself.
class SurfaceCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 12;

    explicit SurfaceCard(bool shadowed = false, QWidget* parent = nullptr);

    bool isShadowed() const { return shadowed_; }
    void setShadowed(bool shadowed);
    // Where content goes; its margins are the card's padding.
    QVBoxLayout* contentLayout() const { return layout_; }
    // The surface without the shadow's margin, in the card's coordinates.
    QRect surfaceRect() const;
    // Room kept for the shadow on each side.
    static QMargins shadowMargins(bool shadowed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMargins();

    bool shadowed_;
    QVBoxLayout* layout_;
};

} // namespace kestrune
