#include "app/preview_wiring.h"

#include "browser/browser_preferences.h"
#include "browser/browser_view_model.h"
#include "browser/thumbnail_loader.h"
#include "connection/app_model.h"
#include "preview/preview_controller.h"

#include <QPointer>

namespace kestrune {

std::unique_ptr<PreviewController> makePreviewController(AppModel& model, BrowserViewModel& browser,
                                                         BrowserPreferences& preferences,
                                                         ThumbnailLoader& thumbnails,
                                                         const QString& temporaryRoot) {
    PreviewBrowser reads;
    reads.listedObjects = [&browser] { return browser.state().objects; };
    reads.selection = [&browser] { return browser.state().selection; };
    reads.select = [&browser](const QSet<quint32>& handles) { browser.select(handles); };
    reads.options = [&preferences] { return preferences.options(); };
    PreviewThumbnails shared;
    shared.cancelLoads = [&thumbnails] { thumbnails.cancelAll(); };
    shared.cached = [&thumbnails](quint32 handle) { return thumbnails.cachedImage(handle); };
    shared.store = [&thumbnails](quint32 handle, LoadedAppImage image) {
        thumbnails.storeImage(handle, std::move(image));
    };
    PreviewController::Options options;
    options.temporaryRoot = temporaryRoot;
    auto preview = std::make_unique<PreviewController>(
        PreviewController::Services{model, std::move(reads), std::move(shared)}, std::move(options));
    QObject::connect(&model, &AppModel::connectionFeaturesInvalidated, preview.get(),
                     [target = preview.get()] { target->handleConnectionLost(); });
    return preview;
}

} // namespace kestrune
