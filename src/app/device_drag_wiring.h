#pragma once

#include <QString>
#include <memory>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceDragController;
class TransferEngine;

// The drag of device items on the application's model: busy while the browser lists a folder,
// stale once a transfer run began. An empty root: the private temporary folder.
std::unique_ptr<DeviceDragController> makeDeviceDragController(AppModel& model, BrowserViewModel& browser,
                                                               TransferEngine& engine,
                                                               const QString& temporaryRoot);

} // namespace kestrune
