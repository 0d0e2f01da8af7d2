#pragma once

#include "base/app_configuration.h"
#include "search/device_search_sheet.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceSearch;
class DeviceSearchCatalogStore;

namespace SearchWiring {

// The launch's one catalogue store ("search-catalog.json" in a storage root of its own, else the
// private file in the user's data folder) and the search over the model and the browser.
std::shared_ptr<DeviceSearchCatalogStore> makeCatalogStore(const AppConfiguration& configuration);
std::unique_ptr<DeviceSearch> makeDeviceSearch(AppModel& model, BrowserViewModel& browser,
                                               std::shared_ptr<DeviceSearchCatalogStore> store);

} // namespace SearchWiring

// Shows the search sheet over the window while the search says it is presented, and says it is
// no longer presented however the sheet went. Main thread.
class SearchSheetPresenter : public QObject {
    Q_OBJECT

public:
    SearchSheetPresenter(DeviceSearch& search, QWidget* window, QObject* parent = nullptr);

    DeviceSearchSheet* sheet() const { return sheet_; }

private:
    void refresh();

    DeviceSearch& search_;
    QPointer<QWidget> window_;
    QPointer<DeviceSearchSheet> sheet_;
};

} // namespace kestrune
