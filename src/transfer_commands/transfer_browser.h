#pragma once

#include "connection/browser_location.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QSet>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

// What the transfer and upload commands read of the file browser and ask of it. The browser lives in a layer
// above and registers itself; main thread only.
class TransferBrowser {
public:
    virtual ~TransferBrowser() = default;

    virtual std::optional<BrowserLocation> location() const = 0;
    // The current folder's listing, in listing order.
    virtual QList<MTPObject> listedObjects() const = 0;
    // The listed objects that are selected, in listing order.
    virtual QList<MTPObject> selectedObjects() const = 0;
    virtual void clearSelection() = 0;
    // Selects these listed objects; a browser without a selection of its own ignores it.
    virtual void selectObjects(const QSet<quint32>& handles) { Q_UNUSED(handles); }
    // The number of the navigation that produced what is shown; any navigation since, a refresh
    // included, changes it.
    virtual quint64 requestID() const = 0;
    // Lists the current folder again and returns when it is shown; throws the listing's error.
    virtual QCoro::Task<void> reloadCurrentFolder() = 0;

protected:
    TransferBrowser() = default;
    TransferBrowser(const TransferBrowser&) = default;
    TransferBrowser& operator=(const TransferBrowser&) = default;
};

} // namespace kestrune
