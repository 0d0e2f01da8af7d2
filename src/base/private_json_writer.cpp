#include "base/private_json_writer.h"

#include "base/kestrune_log.h"

#include <QMetaObject>
#include <exception>

namespace kestrune {

PrivateJsonWriter::PrivateJsonWriter(PrivateJsonStore& file, QObject* parent)
    : QObject(parent)
    , file_(file)
    , thread_([this] { run(); }) {}

PrivateJsonWriter::~PrivateJsonWriter() {
    // The newest state reaches the file before the store goes away.
    {
        std::unique_lock lock(mutex_);
        hurry_ = true;
        wake_.notify_all();
        idle_.wait(lock, [&] { return !pending_ && !writing_; });
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PrivateJsonWriter::setMinimumInterval(std::chrono::milliseconds interval, bool waitersHurry) {
    {
        std::lock_guard lock(mutex_);
        interval_ = interval;
        waitersHurry_ = waitersHurry;
    }
    wake_.notify_all();
}

void PrivateJsonWriter::hurry() {
    {
        std::lock_guard lock(mutex_);
        hurry_ = true;
    }
    wake_.notify_all();
}

quint64 PrivateJsonWriter::submit(Encode encode) {
    const quint64 sequence = ++submitted_;
    {
        std::lock_guard lock(mutex_);
        // A state still waiting is older than this one, which covers it.
        pending_.emplace(sequence, std::move(encode));
    }
    wake_.notify_all();
    return sequence;
}

std::optional<bool> PrivateJsonWriter::outcome(quint64 sequence) const {
    if (sequence <= succeeded_)
        return true;
    if (sequence <= ended_)
        return false;
    return std::nullopt;
}

void PrivateJsonWriter::whenWritten(quint64 sequence, std::function<void(bool)> done) {
    if (const std::optional<bool> known = outcome(sequence)) {
        done(*known);
        return;
    }
    waiters_.emplace_back(sequence, std::move(done));
    bool hurries = false;
    {
        std::lock_guard lock(mutex_);
        hurries = waitersHurry_;
    }
    if (hurries)
        hurry();
}

void PrivateJsonWriter::flush() {
    {
        std::unique_lock lock(mutex_);
        hurry_ = true;
        wake_.notify_all();
        idle_.wait(lock, [&] { return !pending_ && !writing_; });
    }
    deliver();
}

void PrivateJsonWriter::run() {
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> lastEnded;
    for (;;) {
        wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
        if (!pending_)
            return;
        // Changes that arrive within the interval join this write.
        if (lastEnded && interval_.count() > 0)
            wake_.wait_until(lock, *lastEnded + interval_, [&] { return hurry_ || stopping_; });
        hurry_ = false;
        auto [sequence, encode] = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();

        bool succeeded = false;
        try {
            succeeded = file_.persist(encode());
        } catch (const std::exception& error) {
            // An encoder failure writes nothing; the file keeps its last good state.
            KestruneLog::error(error, QStringLiteral("private-json.encode.failed"));
        }
        // The snapshot is released here, off the main thread.
        encode = nullptr;

        lock.lock();
        lastEnded = std::chrono::steady_clock::now();
        endedOnThread_ = sequence;
        if (succeeded)
            succeededOnThread_ = sequence;
        writing_ = false;
        idle_.notify_all();
        // Several endings may share one delivery: it reads the newest.
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void PrivateJsonWriter::deliver() {
    quint64 ended = 0;
    quint64 succeeded = 0;
    {
        std::lock_guard lock(mutex_);
        ended = endedOnThread_;
        succeeded = succeededOnThread_;
    }
    if (ended <= ended_)
        return;
    ended_ = ended;
    succeeded_ = std::max(succeeded_, succeeded);
    emit writeEnded(ended_, succeeded_ == ended_);
    // A waiter may hand over new states or wait again: it runs on a list of its own.
    std::vector<std::pair<quint64, std::function<void(bool)>>> ready;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (it->first <= ended_) {
            ready.push_back(std::move(*it));
            it = waiters_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [sequence, done] : ready)
        done(*outcome(sequence));
}

} // namespace kestrune
