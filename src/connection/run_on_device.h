#pragma once

#include "connection/async.h"

#include <QThreadPool>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace kestrune {

// The workers of device calls. A pool of their own: a session call may block for minutes behind a
// stalled transfer, and must not starve the shared pool that the rest of the application uses.
QThreadPool* deviceWorkerPool();

// Runs one blocking device call (a session member, a transport open, a USB enumeration) on a
// device worker and resumes the awaiting flow on its own thread, the main thread. Whatever the
// call throws is thrown again at the co_await. Hold the task in a local before awaiting it when
// the call can throw (see runOnWorker).
template <typename Fn> QCoro::Task<std::invoke_result_t<Fn>> runOnDevice(Fn fn) {
    return runOnWorker(std::move(fn), deviceWorkerPool());
}

} // namespace kestrune
