#pragma once

#include "preview/preview_controller.h"
#include "preview/preview_filmstrip_tile.h"
#include "preview/preview_item.h"

#include <QDialog>
#include <functional>
#include <optional>

class QMenu;

namespace kestrune {

class PreviewActionButton;
class PreviewBand;
class PreviewFilmstripView;
class PreviewInputFilter;
class PreviewMetadataValue;
class PreviewPreparingIndicator;
class PreviewRoundButton;
class PreviewSaving;
class PreviewSharing;
class PreviewTextLine;
class PreviewViewer;

// The modal sheet that shows a prepared device file: a header with its name, the viewer with
// previous and next buttons over it, a filmstrip of its siblings, and a footer with its metadata,
// position, sharing and saving. While the next file of the list is prepared, the sheet already
// names and describes that file over a spinner, so nothing of the last one stands under the new
// name, and its copy cannot be shared or saved until it is there. While a copy is being saved
// nothing that closes the sheet or changes the shown file acts. Main thread.
class QuickLookSheet : public QDialog {
    Q_OBJECT

public:
    // What the sheet reads and asks of the preview; from(controller) in the application, plain
    // functions in tests.
    struct Source {
        std::function<std::optional<PreviewItem>()> previewItem;
        std::function<bool()> isPreparing;
        std::function<std::optional<quint32>()> requestedObjectID;
        std::function<QList<MTPObject>()> navigationObjects;
        std::function<std::optional<PreviewPosition>(quint32)> position;
        std::function<bool()> canGoBackward;
        std::function<bool()> canGoForward;
        std::function<void(int)> navigate;
        std::function<void(quint32)> select;
        // Filmstrip thumbnails; empty: the tiles keep their symbols.
        PreviewThumbnailSource thumbnail;

        static Source from(PreviewController& controller);
    };

    QuickLookSheet(Source source, PreviewSaving& saving, PreviewSharing& sharing, PreviewItem initialItem,
                   QWidget* parent = nullptr);

    // Closes, except while a copy is being saved.
    void reject() override;
    // Stops a playing film before the sheet goes.
    void done(int result) override;
    // Redraws from the source; the owner calls it whenever the preview changed.
    void refresh();

    PreviewItem shownItem() const;
    // The object the header, the footer and the viewer stand for: the shown item's, or the one
    // being prepared.
    MTPObject describedObject() const;
    QString positionText() const;
    bool showsFilmstrip() const;
    // The spinner and its caption over the viewer: a file is prepared, or the viewer reads one.
    bool showsPreparing() const;
    PreviewActionButton* saveButton() const { return save_; }
    PreviewActionButton* shareButton() const { return share_; }
    // The Share menu once the share button was clicked.
    QMenu* shareMenu() const { return shareMenu_; }
    PreviewRoundButton* previousButton() const { return previous_; }
    PreviewRoundButton* nextButton() const { return next_; }
    PreviewRoundButton* closeButton() const { return close_; }
    PreviewViewer* viewer() const { return viewer_; }
    PreviewFilmstripView* filmstrip() const { return filmstrip_; }
    QList<PreviewFilmstripItem*> filmstripTiles() const;
    QList<PreviewMetadataValue*> metadataColumns() const { return metadata_; }
    PreviewTextLine* nameLine() const { return name_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyTextSize();
    void fitFooter();
    void showLoading(bool loading);
    void placeOverlay();
    void openShareMenu();
    bool isSaving() const;

    Source source_;
    PreviewSaving& saving_;
    PreviewSharing& sharing_;
    PreviewItem initialItem_;
    std::optional<QUuid> lastShownID_;

    PreviewTextLine* name_ = nullptr;
    PreviewRoundButton* close_ = nullptr;
    PreviewViewer* viewer_ = nullptr;
    QWidget* viewerArea_ = nullptr;
    PreviewRoundButton* previous_ = nullptr;
    PreviewRoundButton* next_ = nullptr;
    PreviewPreparingIndicator* preparing_ = nullptr;
    PreviewTextLine* preparingCaption_ = nullptr;
    // Whether the described object is still on its way to the sheet.
    bool subjectLoading_ = false;
    MTPObject described_;
    QWidget* filmstripDivider_ = nullptr;
    PreviewBand* filmstripBand_ = nullptr;
    PreviewFilmstripView* filmstrip_ = nullptr;
    QWidget* footer_ = nullptr;
    QList<PreviewMetadataValue*> metadata_;
    PreviewTextLine* position_ = nullptr;
    PreviewActionButton* share_ = nullptr;
    PreviewActionButton* save_ = nullptr;
    QMenu* shareMenu_ = nullptr;
    PreviewInputFilter* input_ = nullptr;
};

} // namespace kestrune
