#pragma once

#include "session/device_search_types.h"

#include <QString>

namespace kestrune {

// What the search sheet shows, derived from the search's state alone.
namespace DeviceSearchRules {

// Right of the field: the progress indicator while searching, else a clear button for any text
// (blanks count), else nothing.
enum class FieldAccessory { progress, clearButton, none };

struct SheetState {
    FieldAccessory accessory = FieldAccessory::none;
    bool searchEnabled = false;
    bool scopeEnabled = true;
    // The hit list, else the empty state.
    bool showsList = false;
    // The empty state's title.
    QString emptyTitle;

    friend bool operator==(const SheetState&, const SheetState&) = default;
};

SheetState sheetState(const QString& query, bool isSearching, bool hasResults);

// The size of a file hit in decimal units (1,500,000 bytes read 1.5 MB); nothing for a folder.
QString sizeText(const DeviceSearchResult& result);
// "folder.fill" for folders, "doc.fill" for everything else.
QString symbol(const DeviceSearchResult& result);

} // namespace DeviceSearchRules

} // namespace kestrune
