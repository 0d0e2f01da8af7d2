#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

// Another program that keeps writing into the app's hidden temporaries: every 20 ms it opens each
// ".kestrune-…" file in the folder by its name and appends a line of its own, as a shell loop of
// `echo … >> file` would (without making a file that is not there).
class HiddenFileAppender {
public:
    explicit HiddenFileAppender(QString folder,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(20))
        : folder_(std::move(folder))
        , interval_(interval)
        , thread_([this] { run(); }) {}
    ~HiddenFileAppender() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HiddenFileAppender(const HiddenFileAppender&) = delete;
    HiddenFileAppender& operator=(const HiddenFileAppender&) = delete;

    // How many lines it appended so far.
    int appended() const { return appended_.load(); }
    static QByteArray line() { return QByteArrayLiteral("another program's line\n"); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
            const QByteArray bytes = line();
            for (const QString& name : QDir(folder_).entryList({QStringLiteral(".kestrune-*")},
                                                               QDir::Files | QDir::Hidden | QDir::System)) {
                const fs::UniqueFd file(
                    ::open(QFile::encodeName(folder_ + QLatin1Char('/') + name).constData(),
                           O_WRONLY | O_APPEND | O_CLOEXEC));
                if (file.isOpen() &&
                    ::write(file.get(), bytes.constData(), size_t(bytes.size())) == bytes.size())
                    ++appended_;
            }
        }
    }

    const QString folder_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int> appended_ = 0;
    // Last: it runs on everything above.
    std::thread thread_;
};

} // namespace kestrune::testing
