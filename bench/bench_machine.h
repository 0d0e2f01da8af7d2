#pragma once

// What a benchmark reports beside its times on a shared machine: the load, and processor time,
// which other work on the machine does not stretch.
#include <cstdlib>
#include <ctime>

namespace kestrune::bench {

// The one-minute load average; -1 when it cannot be read.
inline double loadAverage() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

// Processor time of a clock (CLOCK_THREAD_CPUTIME_ID: the calling thread's own;
// CLOCK_PROCESS_CPUTIME_ID: the whole process's), in milliseconds.
inline double cpuMilliseconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace kestrune::bench
