#pragma once

#include "preview/preview_controller.h"
#include "preview/preview_item.h"

#include <QDialog>
#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace kestrune {

class PreviewInputFilter;
class PreviewSaving;
class PreviewViewer;

// The modal sheet that shows a prepared device file: a header with its name, the viewer with
// previous and next buttons over it, a filmstrip of its siblings, and a footer with its metadata,
// position, sharing and saving. While a copy is being saved nothing that closes the sheet or
// changes the shown file acts. Main thread.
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

        static Source from(PreviewController& controller);
    };

    QuickLookSheet(Source source, PreviewSaving& saving, PreviewItem initialItem, QWidget* parent = nullptr);

    // Closes, except while a copy is being saved.
    void reject() override;
    // Redraws from the source; the owner calls it whenever the preview changed.
    void refresh();

    PreviewItem shownItem() const;
    QString positionText() const;
    bool showsFilmstrip() const;
    bool showsPreparing() const;
    QPushButton* saveButton() const { return save_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    PreviewViewer* viewer() const { return viewer_; }
    QList<QToolButton*> filmstripTiles() const { return tiles_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildFilmstrip(const QList<MTPObject>& objects);
    void placeOverlay();
    bool isSaving() const;

    Source source_;
    PreviewSaving& saving_;
    PreviewItem initialItem_;
    std::optional<QUuid> lastShownID_;
    QList<quint32> tileIDs_;

    QLabel* name_ = nullptr;
    QToolButton* close_ = nullptr;
    PreviewViewer* viewer_ = nullptr;
    QWidget* viewerArea_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* preparing_ = nullptr;
    QWidget* filmstripDivider_ = nullptr;
    QScrollArea* filmstrip_ = nullptr;
    QWidget* filmstripContent_ = nullptr;
    QList<QToolButton*> tiles_;
    QList<QLabel*> metadataLabels_;
    QList<QLabel*> metadataValues_;
    QLabel* position_ = nullptr;
    QPushButton* share_ = nullptr;
    QPushButton* save_ = nullptr;
    PreviewInputFilter* input_ = nullptr;
};

} // namespace kestrune
