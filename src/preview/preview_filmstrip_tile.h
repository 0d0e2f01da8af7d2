#pragma once

#include "mtp/mtp_object.h"
#include "ui/button_styles.h"
#include "ui/loaded_app_image.h"

#include <QImage>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QVariantAnimation;

namespace kestrune {

// Asks for the thumbnail of a sibling file; answers only from copies already on this computer.
using PreviewThumbnailSource = std::function<QCoro::Task<std::optional<LoadedAppImage>>(MTPObject)>;

// One 44-point tile of the preview's filmstrip: the file's thumbnail once one arrives, until then
// a symbol for its kind; an accent outline when selected. It asks for its thumbnail while it is on
// screen, once, and again each time it becomes or stops being the shown file, never once it holds
// a picture. An answer that arrives after the tile left the screen or changed that state is
// dropped.
class PreviewFilmstripItem : public AnimatedPressButton {
    Q_OBJECT
public:
    static constexpr int side = 44;
    static constexpr qreal cornerRadius = 7;
    static constexpr int outlineMilliseconds = 120;

    PreviewFilmstripItem(const MTPObject& object, PreviewThumbnailSource thumbnails,
                         QWidget* parent = nullptr);

    const MTPObject& object() const { return object_; }
    // "film.fill", "photo.fill" or "doc.fill", drawn while there is no thumbnail.
    const QString& symbol() const { return symbol_; }
    bool hasThumbnail() const { return !image_.isNull(); }
    int thumbnailRequests() const { return requests_; }

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setCurrent(bool current);
    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return onScreen_; }
    // 0 unselected to 1 selected; between the two while the outline changes.
    qreal selectionProgress() const { return selection_; }

    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    PressEffect effectFor(bool pressed) const override;
    void nextCheckState() override;
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;
    void paintFocusRing(QPainter& painter, const QRectF& rect) override;

private:
    void load();

    MTPObject object_;
    PreviewThumbnailSource thumbnails_;
    QString symbol_;
    QImage image_;
    bool selected_ = false;
    bool current_ = false;
    bool onScreen_ = false;
    // Raised whenever a pending answer stops being wanted.
    quint64 generation_ = 0;
    int requests_ = 0;
    qreal selection_ = 0;
    QVariantAnimation* outline_ = nullptr;
};

} // namespace kestrune
