#pragma once

#include "preview/preview_filmstrip_tile.h"

#include <QList>
#include <QScrollArea>
#include <optional>

class QPropertyAnimation;

namespace kestrune {

// The preview's strip of sibling files, one tile each in list order. The highlighted tile is
// scrolled to the middle: at once the first time and under reduced motion, else with a short
// ease-out. Only tiles inside the visible part ask for their thumbnails.
class PreviewFilmstripView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int height = 64;
    static constexpr int scrollMilliseconds = 160;

    explicit PreviewFilmstripView(PreviewThumbnailSource thumbnails, QWidget* parent = nullptr);

    // Builds the tiles again only when the list of files changed.
    void setObjects(const QList<MTPObject>& objects);
    // The tile to highlight and centre, and the file the sheet shows now.
    void setHighlight(quint32 highlighted, std::optional<quint32> current);
    // While saving the tiles do nothing; scrolling still works.
    void setLocked(bool locked);

    const QList<PreviewFilmstripItem*>& tiles() const { return tiles_; }
    bool isScrolling() const;

    // Motion is reduced when the view environment says so, unless set here.
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

signals:
    void tileClicked(quint32 id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool reducesMotion() const;
    void centreOn(quint32 id, bool animated);
    void updateOnScreen();

    PreviewThumbnailSource thumbnails_;
    QWidget* content_ = nullptr;
    QList<PreviewFilmstripItem*> tiles_;
    QList<quint32> ids_;
    std::optional<quint32> highlighted_;
    bool centredOnce_ = false;
    QPropertyAnimation* scroll_ = nullptr;
    std::optional<bool> reduceMotion_;
};

} // namespace kestrune
