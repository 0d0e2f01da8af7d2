#pragma once

#include "mtp/mtp_transfer_progress.h"

#include <QWidget>
#include <optional>

class QSequentialAnimationGroup;

namespace kestrune {

// The queue row's symbol while its item transfers: a tray with an arrow that drops into it
// (download) or rises out of it (upload). Each time it is shown it plays one push and a spring
// back, then rests; it never loops. Hiding it during the push puts it back at rest. With reduced
// motion it rests from the start. Decoration only: the row carries the text.
class TransferMotionSymbol : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double arrowOffset READ arrowOffset WRITE setArrowOffset)
    Q_PROPERTY(double trayScale READ trayScale WRITE setTrayScale)

public:
    static constexpr int side = 18;

    explicit TransferMotionSymbol(MTPTransferProgress::Direction direction, QWidget* parent = nullptr);

    MTPTransferProgress::Direction direction() const { return direction_; }
    double arrowOffset() const { return arrowOffset_; }
    void setArrowOffset(double offset);
    double trayScale() const { return trayScale_; }
    void setTrayScale(double scale);
    // Follows the view environment unless set here.
    bool reduceMotion() const;
    void setReduceMotion(bool reduce);

    // The motion of this appearance, while it plays or is about to; tests move its clock.
    QSequentialAnimationGroup* motion() const { return motion_; }
    bool isPlaying() const;
    bool isInPush() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void play();
    void stop();

    MTPTransferProgress::Direction direction_;
    double arrowOffset_;
    double trayScale_;
    std::optional<bool> reduceMotion_;
    QSequentialAnimationGroup* motion_ = nullptr;
    bool pendingStart_ = false;
};

} // namespace kestrune
