#include "base/worker_thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace kestrune {

void yieldToTheWindowThread() noexcept {
    thread_local bool yielded = false;
    if (yielded)
        return;
    yielded = true;
    // Per thread on Linux. A lower weight (nice) would also cost the backup its share beside a busy
    // machine's other work: measured, the batch policy alone keeps it.
    sched_param parameters{};
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

} // namespace kestrune
