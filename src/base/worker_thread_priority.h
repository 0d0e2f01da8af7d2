#pragma once

namespace kestrune {

// Called by a worker thread (a pool's, the file worker, a writer) when it starts work: from then on
// the window's thread gets the processor before it on a busy machine. The thread is scheduled as a
// batch thread, which never takes the processor from the thread that woke it (the window's thread
// handing it work would otherwise wait behind it), at a slightly lower weight than the window's
// thread, with nearly the share a normal thread has beside other programs' work. Once per thread;
// later calls cost a thread-local read. Where the system refuses, the thread stays as it was.
void yieldToTheWindowThread() noexcept;

} // namespace kestrune
