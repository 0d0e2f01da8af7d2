#pragma once

#include "base/private_json_store.h"

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune {

// The one batched writer of the application's bookkeeping files: the transfer journal, the
// transfer history, the save-backup manifests that receipts complete, and the translation
// registry each write through one of these rather than a writer of their own. A flow changes its
// state in memory at once and hands the writer the new state; the writer encodes and syncs it off
// the main thread, and changes that arrive while a write runs share the next one (per batch, not
// per item). Whoever must not go on before a change is durable waits for its sequence
// (whenWritten); an encoder keeps the encoded parts that did not change, so a large file is not
// re-encoded whole for every small change.
//
// Writes a PrivateJsonStore's file on a thread of its own, so that encoding and syncing never hold
// the main thread. Every submission is a whole state (a snapshot the encoder owns) with a rising
// sequence number. A state handed over while another is being written replaces any state still
// waiting: only the newest is written next, and its write covers every sequence up to its own.
//
// Outcomes reach the main thread by a queued call; flush() waits for the writes and delivers them
// at once. The writer drains before it is destroyed; waiters it still holds then are never resumed.
// Its methods are main-thread only; the file must outlive the writer.
class PrivateJsonWriter : public QObject {
    Q_OBJECT

public:
    using Encode = std::function<QByteArray()>;

    explicit PrivateJsonWriter(PrivateJsonStore& file, QObject* parent = nullptr);
    ~PrivateJsonWriter() override;

    PrivateJsonWriter(const PrivateJsonWriter&) = delete;
    PrivateJsonWriter& operator=(const PrivateJsonWriter&) = delete;

    // Lets at least `interval` pass between the end of one write and the start of the next, so
    // that changes arriving meanwhile share a write. flush() and destruction never wait for it;
    // with `waitersHurry`, neither does a state someone waits for (whenWritten). Default: none.
    void setMinimumInterval(std::chrono::milliseconds interval, bool waitersHurry);

    // The next write starts without waiting for the interval.
    void hurry();

    // Hands over the newest state; answers its sequence number (from 1).
    quint64 submit(Encode encode);
    quint64 lastSubmitted() const { return submitted_; }
    // As far as the main thread knows: true once a write covering the sequence succeeded, false
    // once one ended without success and none later succeeded, nothing while it is pending.
    // Sequence 0 is always written.
    std::optional<bool> outcome(quint64 sequence) const;
    // Calls `done` on the main thread with the outcome of the sequence once it is known; at once
    // when it already is.
    void whenWritten(quint64 sequence, std::function<void(bool)> done);
    // Blocks until every state handed over so far has been written or has failed, then delivers
    // the outcomes.
    void flush();

signals:
    // After the write of `sequence` (and every state it replaced) ended.
    void writeEnded(quint64 sequence, bool succeeded);

private:
    void run();
    void deliver();

    PrivateJsonStore& file_;

    // Shared with the thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<std::pair<quint64, Encode>> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    // Set when a write must not wait for the interval; cleared when one starts.
    bool hurry_ = false;
    std::chrono::milliseconds interval_{0};
    bool waitersHurry_ = false;
    quint64 endedOnThread_ = 0;
    quint64 succeededOnThread_ = 0;

    // Main thread.
    quint64 submitted_ = 0;
    quint64 ended_ = 0;
    quint64 succeeded_ = 0;
    std::vector<std::pair<quint64, std::function<void(bool)>>> waiters_;

    std::thread thread_;
};

} // namespace kestrune
