#pragma once

#include "transfer_commands/transfer_browser.h"

#include <QPointer>

namespace kestrune {

class BrowserViewModel;

// The file browser as the transfer and upload commands see it: what it shows, which of it is
// selected, and a reload of the folder it shows. Main thread only; after the browser model is gone
// it shows nothing and a reload does nothing.
class TransferBrowserAdapter final : public TransferBrowser {
public:
    explicit TransferBrowserAdapter(BrowserViewModel& browser);

    std::optional<BrowserLocation> location() const override;
    QList<MTPObject> listedObjects() const override;
    QList<MTPObject> selectedObjects() const override;
    void clearSelection() override;
    void selectObjects(const QSet<quint32>& handles) override;
    quint64 requestID() const override;
    // Without refreshing the storages; throws CancellationError when another navigation replaced it.
    QCoro::Task<void> reloadCurrentFolder() override;

private:
    QPointer<BrowserViewModel> browser_;
};

} // namespace kestrune
