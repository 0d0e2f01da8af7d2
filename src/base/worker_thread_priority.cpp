#include "base/worker_thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace kestrune {

void runAsBackgroundThread() noexcept {
    thread_local bool asked = false;
    if (asked)
        return;
    asked = true;
    // Per thread on Linux, at the normal weight: a lower one would slow the log beside a busy
    // machine's other work for nothing.
    sched_param parameters{};
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

} // namespace kestrune
