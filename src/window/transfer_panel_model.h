#pragma once

#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>

namespace kestrune {

class TransferEngine;

// What the transfer card reads of the application beyond the two stores, and the three actions it
// asks for. The card decides nothing about transfers itself.
class TransferPanelModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isTransferring() const = 0;
    virtual bool isTransferSummaryExpanded() const = 0;
    // "Details": the full card until the queue is dismissed.
    virtual void expandTransferSummary() = 0;
    // Whether the item can still be run again from the request it was built from.
    virtual bool hasStoredRequest(const QUuid& id) const = 0;
    // Whether an earlier batch left the item for a retry and a new batch kept it: the card sums up
    // the new batch apart from it. It changes only with a change of that item in the queue, a new
    // queue or changed(): the card reads it again only then.
    virtual bool isCarriedOver(const QUuid& id) const = 0;
    virtual void cancelTransfer() = 0;
    // Runs these failed or interrupted items again from the beginning.
    virtual void retryTransfers(const QList<QUuid>& ids) = 0;
    virtual void dismissTransferQueue() = 0;

signals:
    // A flag the card reads changed.
    void changed();
};

// The panel model of the running application: the engine's flags, requests and commands. Running
// failed items again belongs to the transfer drivers, which hand that action in.
class EngineTransferPanelModel : public TransferPanelModel {
    Q_OBJECT
public:
    EngineTransferPanelModel(TransferEngine& engine, std::function<void(const QList<QUuid>&)> retryTransfers,
                             QObject* parent = nullptr);

    bool isTransferring() const override;
    bool isTransferSummaryExpanded() const override;
    void expandTransferSummary() override;
    bool hasStoredRequest(const QUuid& id) const override;
    bool isCarriedOver(const QUuid& id) const override;
    void cancelTransfer() override;
    void retryTransfers(const QList<QUuid>& ids) override;
    void dismissTransferQueue() override;

private:
    TransferEngine& engine_;
    std::function<void(const QList<QUuid>&)> retry_;
};

} // namespace kestrune
