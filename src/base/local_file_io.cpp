#include "base/local_file_io.h"

#include <pthread.h>

namespace kestrune {

LocalFileIO::LocalFileIO()
    : worker_([this](std::stop_token stop) { workLoop(std::move(stop)); }) {}

LocalFileIO::~LocalFileIO() {
    std::deque<Job> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(queue_);
    }
    worker_.request_stop();
    // Answered at once: their callers need not wait for the running work to end.
    for (Job& job : waiting)
        job(false);
    if (worker_.joinable())
        worker_.join();
}

void LocalFileIO::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void LocalFileIO::workLoop(std::stop_token stop) {
    // Shown by debuggers and top; the kernel keeps at most 15 characters.
    pthread_setname_np(pthread_self(), "kestrune-fileio");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // A closing executor runs nothing more, even with work waiting.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }) || stop.stop_requested())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(true);
    }
}

} // namespace kestrune
