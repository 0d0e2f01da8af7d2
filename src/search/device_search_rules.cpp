/*
 * Pure functions that turn a search's query, running flag and hits into what the sheet shows, with
 * no state of their own, so they can be tested without a window.
 */
#include "search/device_search_rules.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "search/device_search.h"

namespace kestrune::DeviceSearchRules {

SheetState sheetState(const QString& query, bool isSearching, bool hasResults) {
    SheetState state;
    state.accessory = isSearching       ? FieldAccessory::progress
                      : query.isEmpty() ? FieldAccessory::none
                                        : FieldAccessory::clearButton;
    // Pressing it again while a search runs starts that search anew.
    state.searchEnabled = !trimmedSearchQuery(query).isEmpty();
    // The scope is locked during a search, unlike the search button.
    state.scopeEnabled = !isSearching;
    state.showsList = hasResults || isSearching;
    // Goes by the untrimmed query, as the accessory does: two blanks read "No matching items"
    // although the search button stays disabled.
    state.emptyTitle = query.isEmpty() ? localized("Search every storage") : localized("No matching items");
    return state;
}

QString sizeText(const DeviceSearchResult& result) {
    if (result.object.isFolder())
        return {};
    return TransferEstimateText::byteCount(result.object.size, AppLanguage::current().locale());
}

QString symbol(const DeviceSearchResult& result) {
    return result.object.isFolder() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
}

} // namespace kestrune::DeviceSearchRules
