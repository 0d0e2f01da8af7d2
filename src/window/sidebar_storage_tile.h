#pragma once

#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "ui/button_styles.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;

namespace kestrune {

class StorageButton;

// The selection highlight that all storage tiles of one sidebar share: drawn once, beneath the
// tiles, and slid from the old tile to the new one when the selection changes (at once under
// reduced motion). Tiles without a group draw their highlight themselves.
class StorageSelectionGroup : public QObject {
    Q_OBJECT
public:
    // The highlight lives in container, which must be the tiles' parent.
    explicit StorageSelectionGroup(QWidget* container);

    // The tile holding the highlight, if any.
    StorageButton* holder() const { return holder_; }
    bool isSliding() const;

private:
    friend class StorageButton;
    // A tile became selected (slide there) or moved and resized while selected (follow it).
    void take(StorageButton* tile, bool animated);
    void follow(StorageButton* tile);
    void release(StorageButton* tile);

    QWidget* highlight_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    QPointer<StorageButton> holder_;
};

// One tile of the sidebar's storages: icon, name, lock when read-only, and either the used bar
// with the free space or the access line. Hovering lifts it a little; the selected tile carries
// the accent highlight.
class StorageButton : public AnimatedPressButton {
    Q_OBJECT
    Q_PROPERTY(qreal hoverProgress READ hoverProgress WRITE setHoverProgress)
public:
    static constexpr int padding = 10;
    static constexpr int minimumHeight = 44;
    static constexpr int rowSpacing = 8;
    static constexpr int columnSpacing = 7;
    static constexpr int iconFrame = 18;
    static constexpr int barHeight = 4;
    static constexpr qreal hoverScale = 1.01;
    static constexpr int hoverMilliseconds = 140;

    // What the tile shows in its present state, as it paints it.
    struct Look {
        QString symbol;
        bool lock = false;
        bool bar = false;
        double usedFraction = 0;
        // The free-space text under the bar, or "Read only" / "Writable".
        QString detail;
        bool highlight = false;
        bool hoverBackground = false;
        qreal scale = 1;
        qreal shadowOpacity = 0;
    };

    StorageButton(const MTPStorage& storage, bool isSelected, MTPDeviceProfile profile,
                  StorageSelectionGroup* selectionGroup, std::function<void()> action,
                  QWidget* parent = nullptr);
    ~StorageButton() override;

    const MTPStorage& storage() const { return storage_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    Look look() const;

    qreal hoverProgress() const { return hoverProgress_; }
    void setHoverProgress(qreal progress);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    PressEffect effectFor(bool pressed) const override;
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    void applyShadow();
    void updateAccessibility();

    MTPStorage storage_;
    bool selected_ = false;
    MTPDeviceProfile profile_;
    QPointer<StorageSelectionGroup> group_;
    std::function<void()> action_;
    bool hovered_ = false;
    qreal hoverProgress_ = 0; // 0 resting, 1 hovered
    QPropertyAnimation* hoverAnimation_ = nullptr;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
};

} // namespace kestrune
