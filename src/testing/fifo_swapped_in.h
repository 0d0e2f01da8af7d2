#pragma once

// Another program that keeps exchanging a regular file with a FIFO at the same path: what checks the
// path, then opens it, meets the FIFO between the two now and then. Test-only, header-only.

#include "testing/test_waits.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

class FifoSwappedIn {
public:
    // Makes the FIFO `pipe` and starts exchanging it with the regular file at `path`.
    FifoSwappedIn(QString path, QString pipe)
        : path_(std::move(path))
        , pipe_(std::move(pipe)) {
        made_ = ::mkfifo(QFile::encodeName(pipe_).constData(), 0600) == 0;
        if (made_)
            swapper_ = std::thread([this] {
                while (!done_)
                    exchange();
            });
    }
    FifoSwappedIn(const FifoSwappedIn&) = delete;
    FifoSwappedIn& operator=(const FifoSwappedIn&) = delete;
    ~FifoSwappedIn() { stop(); }

    bool started() const { return made_; }

    // Stops exchanging and puts the regular file back at its path.
    void stop() {
        done_ = true;
        if (swapper_.joinable())
            swapper_.join();
        struct stat info {};
        if (made_ && ::lstat(QFile::encodeName(path_).constData(), &info) == 0 && !S_ISREG(info.st_mode))
            exchange();
    }

    // Waits for `work` beside the exchanges (60 s at most, under `what`), then stops them and answers
    // its result. Work still held in an open of the FIFO then fails the test, and is let go on.
    template <class Result> Result stopAfter(std::future<Result>& work, const char* what) {
        bool ended = false;
        {
            const WaitingFor waiting(what);
            ended = work.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        }
        stop();
        if (!ended) {
            ADD_FAILURE() << what << ": waited on the FIFO";
            releaseAReaderHeldInItsOpen();
        }
        return work.get();
    }

private:
    // Opens the FIFO's writer end once, wherever it stands: a reader held in its open goes on.
    void releaseAReaderHeldInItsOpen() const {
        for (const QString& name : {path_, pipe_}) {
            const int writer = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }

    void exchange() {
        ::renameat2(AT_FDCWD, QFile::encodeName(path_).constData(), AT_FDCWD,
                    QFile::encodeName(pipe_).constData(), RENAME_EXCHANGE);
    }

    const QString path_;
    const QString pipe_;
    bool made_ = false;
    std::atomic<bool> done_{false};
    std::thread swapper_;
};

} // namespace kestrune::testing
