/*
 * Keeps one process-wide atomic flag, false until the setter stores true.
 */
#include "base/kestrune_runtime.h"

#include <atomic>

namespace kestrune::KestruneRuntime {

namespace {
std::atomic<bool> testing{false};
}

bool isTesting() {
    // Relaxed: reading true does not make the setter's earlier writes visible.
    return testing.load(std::memory_order_relaxed);
}

void setTesting(bool value) {
    testing.store(value, std::memory_order_relaxed);
}

} // namespace kestrune::KestruneRuntime
