#pragma once

#include "preview/quick_look_sheet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace kestrune {

class AppModel;
class BrowserPreferences;
class BrowserViewModel;
class PreviewController;
class ThumbnailLoader;
class FileDialogs;
class PreviewSaving;
class PreviewSharing;

// The preview on the application's model, browser and thumbnail loader: it reads the browser's
// listing, selection and presentation, shares the thumbnail cache, and drops its download and its
// list of files when the connection is lost. An empty root: the private temporary folder.
std::unique_ptr<PreviewController> makePreviewController(AppModel& model, BrowserViewModel& browser,
                                                         BrowserPreferences& preferences,
                                                         ThumbnailLoader& thumbnails,
                                                         const QString& temporaryRoot);

// Shows the Quick Look sheet on the window exactly while the preview holds an item, redraws it on
// every change, and ends the preview whenever the sheet is dismissed. Every sheet starts with a
// save state of its own.
class PreviewSheetPresenter : public QObject {
    Q_OBJECT
public:
    PreviewSheetPresenter(PreviewController& preview, PreviewSharing& sharing, FileDialogs& fileDialogs,
                          QWidget& window, QObject* parent = nullptr);
    ~PreviewSheetPresenter() override;

    QuickLookSheet* sheet() const { return sheet_; }

private:
    void refresh();

    PreviewController& preview_;
    PreviewSharing& sharing_;
    FileDialogs& fileDialogs_;
    QPointer<QWidget> window_;
    QPointer<QuickLookSheet> sheet_;
};

} // namespace kestrune
