#pragma once

namespace kestrune {

// Called by a thread that nothing waits for (the log's writer) when it starts: from then on it is
// scheduled as a batch thread, which never takes the processor from the thread that woke it. Once
// per thread; later calls cost a thread-local read. Where the system refuses, the thread stays as
// it was.
//
// Workers whose results a flow waits for (the pools, the file worker, the JSON writers) stay
// ordinary threads: a batch thread woken on a busy machine waits for the running program's slice
// to end, each time it is handed work, and a backup hands its workers several calls a save.
void runAsBackgroundThread() noexcept;

} // namespace kestrune
