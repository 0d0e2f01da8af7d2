#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kestrune::testing {

// The process's umask for one scope: tests of the modes new files and folders get.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

} // namespace kestrune::testing
