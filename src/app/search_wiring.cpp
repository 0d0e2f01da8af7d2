#include "app/search_wiring.h"

#include "search/device_search.h"
#include "search/device_search_catalog_store.h"
#include "search/device_search_sheet.h"

namespace kestrune {

namespace SearchWiring {

std::shared_ptr<DeviceSearchCatalogStore> makeCatalogStore(const AppConfiguration& configuration) {
    return std::make_shared<DeviceSearchCatalogStore>(DeviceSearchCatalogStore::location(configuration));
}

std::unique_ptr<DeviceSearch> makeDeviceSearch(AppModel& model, BrowserViewModel& browser,
                                               std::shared_ptr<DeviceSearchCatalogStore> store) {
    return std::make_unique<DeviceSearch>(DeviceSearch::Services{model, browser, std::move(store)});
}

} // namespace SearchWiring

SearchSheetPresenter::SearchSheetPresenter(DeviceSearch& search, QWidget* window, QObject* parent)
    : QObject(parent)
    , search_(search)
    , window_(window) {
    connect(&search_, &DeviceSearch::searchPresentedChanged, this, &SearchSheetPresenter::refresh);
    refresh();
}

void SearchSheetPresenter::refresh() {
    const bool presented = search_.isSearchPresented();
    if (presented && !sheet_) {
        auto* sheet = new DeviceSearchSheet(search_, window_);
        sheet->setWindowModality(Qt::WindowModal);
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (sheet_ == sheet)
                sheet_ = nullptr;
            sheet->deleteLater();
            search_.setSearchPresented(false);
        });
        sheet_ = sheet;
        sheet->open();
    } else if (!presented && sheet_) {
        // Revealing a hit closes the sheet from the model's side.
        DeviceSearchSheet* sheet = sheet_;
        sheet_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
    }
}

} // namespace kestrune
