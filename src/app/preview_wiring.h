#pragma once

#include <QString>
#include <memory>

namespace kestrune {

class AppModel;
class BrowserPreferences;
class BrowserViewModel;
class PreviewController;
class ThumbnailLoader;

// The preview on the application's model, browser and thumbnail loader: it reads the browser's
// listing, selection and presentation, shares the thumbnail cache, and drops its download and its
// list of files when the connection is lost. An empty root: the private temporary folder.
std::unique_ptr<PreviewController> makePreviewController(AppModel& model, BrowserViewModel& browser,
                                                         BrowserPreferences& preferences,
                                                         ThumbnailLoader& thumbnails,
                                                         const QString& temporaryRoot);

} // namespace kestrune
