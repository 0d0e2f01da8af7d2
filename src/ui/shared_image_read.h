#pragma once

#include "ui/loaded_app_image.h"

#include <coroutine>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace kestrune {

// One read and decode of a picture and everyone waiting for it: the first asker runs it, later
// askers await its result, and all resume on the thread that finishes it.
struct SharedImageRead {
    std::stop_source stop;
    bool done = false;
    std::optional<LoadedAppImage> result;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(std::optional<LoadedAppImage> image) {
        result = std::move(image);
        done = true;
        const std::vector<std::coroutine_handle<>> resumed = std::move(waiters);
        waiters.clear();
        for (const std::coroutine_handle<> waiter : resumed)
            waiter.resume();
    }

    auto operator co_await() {
        struct Awaiter {
            SharedImageRead& read;
            bool await_ready() const noexcept { return read.done; }
            void await_suspend(std::coroutine_handle<> flow) { read.waiters.push_back(flow); }
            std::optional<LoadedAppImage> await_resume() const { return read.result; }
        };
        return Awaiter{*this};
    }
};

} // namespace kestrune
