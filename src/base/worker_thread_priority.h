#pragma once

namespace kestrune {

// Called by a worker thread (a pool's, the file worker, a writer) when it starts work: from then on
// it is scheduled as a batch thread, which never takes the processor from the thread that woke it.
// The window's thread hands work to a worker and goes on with its turn instead of waiting behind
// the worker it woke; the worker keeps a normal thread's share of the processor beside other
// programs' work. Once per thread; later calls cost a thread-local read. Where the system refuses,
// the thread stays as it was.
void yieldToTheWindowThread() noexcept;

} // namespace kestrune
