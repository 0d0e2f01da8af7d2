/*
 * Answers the transfer commands straight from the browser model's current state and keeps no copy
 * of its own, so each call sees the latest listing and selection. The model is held by a QPointer,
 * which turns null when it is destroyed; each method tests it first.
 */
#include "browser/transfer_browser_adapter.h"

#include "browser/browser_view_model.h"

namespace kestrune {

TransferBrowserAdapter::TransferBrowserAdapter(BrowserViewModel& browser)
    : browser_(&browser) {}

std::optional<BrowserLocation> TransferBrowserAdapter::location() const {
    return browser_ ? browser_->state().location : std::nullopt;
}

QList<MTPObject> TransferBrowserAdapter::listedObjects() const {
    return browser_ ? browser_->state().objects : QList<MTPObject>{};
}

QList<MTPObject> TransferBrowserAdapter::selectedObjects() const {
    QList<MTPObject> selected;
    if (!browser_)
        return selected;
    const BrowserState& state = browser_->state();
    // Walking the listing gives listing order and skips selected handles that are no longer
    // listed.
    for (const MTPObject& object : state.objects)
        if (state.selection.contains(object.id))
            selected.append(object);
    return selected;
}

void TransferBrowserAdapter::clearSelection() {
    if (browser_)
        browser_->select({});
}

void TransferBrowserAdapter::selectObjects(const QSet<quint32>& handles) {
    if (browser_)
        browser_->select(handles);
}

quint64 TransferBrowserAdapter::requestID() const {
    return browser_ ? browser_->state().requestID.rawValue : 0;
}

QCoro::Task<void> TransferBrowserAdapter::reloadCurrentFolder() {
    if (!browser_)
        co_return;
    // `this` is not used after the suspension; errors pass on to the caller.
    co_await browser_->loadCurrentFolder(false);
}

} // namespace kestrune
