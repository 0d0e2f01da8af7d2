#include "window/transfer_panel_model.h"

#include "transfer_engine/transfer_engine.h"

namespace kestrune {

EngineTransferPanelModel::EngineTransferPanelModel(TransferEngine& engine,
                                                   std::function<void(const QList<QUuid>&)> retryTransfers,
                                                   QObject* parent)
    : TransferPanelModel(parent)
    , engine_(engine)
    , retry_(std::move(retryTransfers)) {
    connect(&engine, &TransferEngine::transferringChanged, this, &TransferPanelModel::changed);
    connect(&engine, &TransferEngine::transferSummaryExpandedChanged, this, &TransferPanelModel::changed);
}

bool EngineTransferPanelModel::isTransferring() const {
    return engine_.isTransferring();
}

bool EngineTransferPanelModel::isTransferSummaryExpanded() const {
    return engine_.isTransferSummaryExpanded();
}

void EngineTransferPanelModel::expandTransferSummary() {
    engine_.setTransferSummaryExpanded(true);
}

bool EngineTransferPanelModel::hasStoredRequest(const QUuid& id) const {
    // An agent's transfer is never retried from the queue (the retry refuses it): the agent plans
    // it again, so the panel offers no retry for it.
    const auto found = engine_.transferRequests().constFind(id);
    return found != engine_.transferRequests().cend() && !found->binding().agentOperationID;
}

bool EngineTransferPanelModel::isCarriedOver(const QUuid& id) const {
    return engine_.isCarriedOver(id);
}

void EngineTransferPanelModel::cancelTransfer() {
    engine_.cancelTransfer();
}

void EngineTransferPanelModel::retryTransfers(const QList<QUuid>& ids) {
    if (retry_ && !ids.isEmpty())
        retry_(ids);
}

void EngineTransferPanelModel::dismissTransferQueue() {
    engine_.dismissTransferQueue();
}

} // namespace kestrune
