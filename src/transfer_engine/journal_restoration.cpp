/*
 * Ties the object to the model, engine and session controller it is given; they are held as plain
 * references, so all three must outlive it.
 */
#include "transfer_engine/journal_restoration.h"

namespace kestrune {

JournalRestoration::JournalRestoration(AppModel& model, TransferEngine& engine,
                                       DeviceSessionController& controller, QObject* parent)
    : QObject(parent)
    , model_(model)
    , engine_(engine)
    , controller_(controller) {}

JournalRestoration::~JournalRestoration() = default;

void JournalRestoration::restoreQueue() {}

QCoro::Task<void> JournalRestoration::restoreRequests(SessionLease) {
    co_return;
}

} // namespace kestrune
