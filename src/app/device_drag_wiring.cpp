#include "app/device_drag_wiring.h"

#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "preview/device_drag_controller.h"
#include "transfer_engine/transfer_engine.h"

namespace kestrune {

std::unique_ptr<DeviceDragController> makeDeviceDragController(AppModel& model, BrowserViewModel& browser,
                                                               TransferEngine& engine,
                                                               const QString& temporaryRoot) {
    DeviceDragController::Options options;
    options.temporaryRoot = temporaryRoot;
    return std::make_unique<DeviceDragController>(
        DeviceDragController::Services{
            model, [&browser] { return browser.state().phase.kind() == BrowserLoadPhase::Kind::loading; },
            [&engine] { return engine.transferGeneration(); }},
        std::move(options));
}

} // namespace kestrune
