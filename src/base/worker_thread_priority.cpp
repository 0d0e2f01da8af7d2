#include "base/worker_thread_priority.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Raised by this much above the thread's own nice value (nice 3: about half a normal thread's weight).
int niceStep() {
    if (const char* step = std::getenv("KESTRUNE_WORKER_NICE"))
        return std::atoi(step);
    return 3;
}

bool batchScheduling() {
    const char* batch = std::getenv("KESTRUNE_WORKER_BATCH");
    return !batch || *batch != '0';
}

} // namespace

void yieldToTheWindowThread() noexcept {
    thread_local bool yielded = false;
    if (yielded)
        return;
    yielded = true;
    if (batchScheduling()) {
        sched_param parameters{};
        parameters.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
    }
    // Linux keeps a nice value per thread: this one alone gives way.
    const id_t thread = id_t(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, nice + niceStep());
}

} // namespace kestrune
