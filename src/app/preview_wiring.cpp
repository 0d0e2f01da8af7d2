#include "app/preview_wiring.h"

#include "browser/browser_preferences.h"
#include "browser/browser_view_model.h"
#include "browser/thumbnail_loader.h"
#include "connection/app_model.h"
#include "preview/preview_controller.h"
#include "preview/preview_saving.h"
#include "preview/quick_look_sheet.h"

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

PreviewSheetPresenter::PreviewSheetPresenter(PreviewController& preview, PreviewSharing& sharing,
                                             FileDialogs& fileDialogs, QWidget& window, QObject* parent)
    : QObject(parent)
    , preview_(preview)
    , sharing_(sharing)
    , fileDialogs_(fileDialogs)
    , window_(&window) {
    connect(&preview, &PreviewController::changed, this, &PreviewSheetPresenter::refresh);
    refresh();
}

PreviewSheetPresenter::~PreviewSheetPresenter() {
    if (sheet_) {
        sheet_->disconnect(this);
        delete sheet_;
    }
}

void PreviewSheetPresenter::refresh() {
    const std::optional<PreviewItem>& item = preview_.previewItem();
    if (!item) {
        if (QuickLookSheet* sheet = sheet_) {
            sheet_ = nullptr;
            sheet->disconnect(this);
            sheet->close();
            sheet->deleteLater();
        }
        return;
    }
    if (sheet_) {
        sheet_->refresh();
        return;
    }
    if (!window_)
        return;
    // Each sheet saves on its own: what one sheet saved says nothing about the next one's file.
    auto* saving = new PreviewSaving(fileDialogs_);
    auto* sheet =
        new QuickLookSheet(QuickLookSheet::Source::from(preview_), *saving, sharing_, *item, window_);
    saving->setParent(sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Forgotten first: ending the preview redraws through refresh.
        sheet_ = nullptr;
        sheet->deleteLater();
        preview_.closePreview();
    });
    sheet->open();
}

} // namespace kestrune
