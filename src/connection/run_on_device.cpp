#include "connection/run_on_device.h"

namespace kestrune {

QThreadPool* deviceWorkerPool() {
    // Leaked on purpose: workers may still be finishing a close when the application exits.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        // A call per session and flow at most: an attempt, a close, an operation, a listing.
        created->setMaxThreadCount(16);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return pool;
}

} // namespace kestrune
