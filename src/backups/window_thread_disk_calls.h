#pragma once

// Tests only: every file-system call the window's thread (the process's main thread) makes while
// recording is on, with the path it names, as the kernel hands each one over before it runs
// (seccomp's user notification). Opens, looks (stat, access, links, listings), makes, renames,
// removals, syncs and watches are recorded; a call on a descriptor is named by the descriptor's
// path. Whatever other threads do is let through unrecorded: a worker may do any disk work, the
// window's thread none.
//
// The filter stays on the main thread (and the threads it starts later) for the rest of the
// process, so one recorder serves the whole process and is never destroyed; while it does not
// record, a filtered call costs a round trip to its thread and nothing else.
#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune::testing {

class WindowThreadDiskCalls {
public:
    // The process's recorder, its filter set on the first call, which must come from the main
    // thread.
    static WindowThreadDiskCalls& instance() {
        static WindowThreadDiskCalls* const calls = new WindowThreadDiskCalls;
        return *calls;
    }

    // Empty when recording works; else why not.
    const std::string& skipReason() const { return skipReason_; }

    void start() {
        const std::lock_guard lock(mutex_);
        calls_.clear();
        recording_ = true;
    }
    void pause() {
        const std::lock_guard lock(mutex_);
        recording_ = false;
    }
    void resume() {
        const std::lock_guard lock(mutex_);
        recording_ = true;
    }
    // The calls recorded since start() that name a path inside `folder` (or the folder itself),
    // as "call path".
    QStringList callsIn(const QString& folder) const {
        const std::lock_guard lock(mutex_);
        const std::string prefix = QFile::encodeName(folder).toStdString();
        QStringList found;
        for (const Call& call : calls_)
            for (const std::string& path : call.paths)
                if (path == prefix || path.rfind(prefix + '/', 0) == 0) {
                    found.append(QString::fromLatin1(call.name) + QLatin1Char(' ') +
                                 QFile::decodeName(QByteArray::fromStdString(path)));
                    break;
                }
        return found;
    }

private:
    struct Watched {
        long number;
        const char* name;
        // Which arguments hold a path, a descriptor, or a descriptor a path is relative to.
        enum Kind { none, path, fd, dirfd } first, second, third, fourth;
    };
    struct Call {
        const char* name;
        std::vector<std::string> paths;
    };

    static const std::vector<Watched>& watchedCalls() {
        using W = Watched;
        static const std::vector<Watched> calls = {
#ifdef SYS_open
            {SYS_open, "open", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_creat
            {SYS_creat, "creat", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_stat
            {SYS_stat, "stat", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_lstat
            {SYS_lstat, "lstat", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_access
            {SYS_access, "access", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_readlink
            {SYS_readlink, "readlink", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_mkdir
            {SYS_mkdir, "mkdir", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_rmdir
            {SYS_rmdir, "rmdir", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_unlink
            {SYS_unlink, "unlink", W::path, W::none, W::none, W::none},
#endif
#ifdef SYS_rename
            {SYS_rename, "rename", W::path, W::path, W::none, W::none},
#endif
#ifdef SYS_link
            {SYS_link, "link", W::path, W::path, W::none, W::none},
#endif
            {SYS_openat, "openat", W::dirfd, W::path, W::none, W::none},
#ifdef SYS_openat2
            {SYS_openat2, "openat2", W::dirfd, W::path, W::none, W::none},
#endif
            {SYS_newfstatat, "newfstatat", W::dirfd, W::path, W::none, W::none},
            {SYS_statx, "statx", W::dirfd, W::path, W::none, W::none},
            {SYS_faccessat, "faccessat", W::dirfd, W::path, W::none, W::none},
#ifdef SYS_faccessat2
            {SYS_faccessat2, "faccessat2", W::dirfd, W::path, W::none, W::none},
#endif
            {SYS_readlinkat, "readlinkat", W::dirfd, W::path, W::none, W::none},
            {SYS_mkdirat, "mkdirat", W::dirfd, W::path, W::none, W::none},
            {SYS_unlinkat, "unlinkat", W::dirfd, W::path, W::none, W::none},
            {SYS_renameat, "renameat", W::dirfd, W::path, W::dirfd, W::path},
            {SYS_renameat2, "renameat2", W::dirfd, W::path, W::dirfd, W::path},
            {SYS_linkat, "linkat", W::dirfd, W::path, W::dirfd, W::path},
            {SYS_fstat, "fstat", W::fd, W::none, W::none, W::none},
            {SYS_fstatfs, "fstatfs", W::fd, W::none, W::none, W::none},
            {SYS_statfs, "statfs", W::path, W::none, W::none, W::none},
            {SYS_fsync, "fsync", W::fd, W::none, W::none, W::none},
            {SYS_fdatasync, "fdatasync", W::fd, W::none, W::none, W::none},
            {SYS_syncfs, "syncfs", W::fd, W::none, W::none, W::none},
            {SYS_sync_file_range, "sync_file_range", W::fd, W::none, W::none, W::none},
            {SYS_getdents64, "getdents64", W::fd, W::none, W::none, W::none},
            {SYS_ftruncate, "ftruncate", W::fd, W::none, W::none, W::none},
            {SYS_fallocate, "fallocate", W::fd, W::none, W::none, W::none},
            {SYS_flock, "flock", W::fd, W::none, W::none, W::none},
            {SYS_pread64, "pread64", W::fd, W::none, W::none, W::none},
            {SYS_pwrite64, "pwrite64", W::fd, W::none, W::none, W::none},
            {SYS_read, "read", W::fd, W::none, W::none, W::none},
            {SYS_write, "write", W::fd, W::none, W::none, W::none},
            {SYS_inotify_add_watch, "inotify_add_watch", W::none, W::path, W::none, W::none},
        };
        return calls;
    }

    WindowThreadDiskCalls()
        : mainThread_(::gettid()) {
#if !defined(__x86_64__)
        skipReason_ = "the recorder's filter is written for x86-64 only";
        return;
#endif
#if defined(__SANITIZE_ADDRESS__)
        // The leak check at exit stops every thread from a thread of its own, which inherits the
        // filter: a listing it makes after stopping the recorder's thread would wait for good.
        skipReason_ =
            "the address sanitizer's leak check cannot stop a process whose calls wait for the recorder";
        return;
#endif
        if (::getpid() != mainThread_) {
            skipReason_ = "the recorder must be made on the main thread";
            return;
        }
        // The recorder's own thread predates the filter: its calls are never held up. Each call it
        // makes is made once before the filter is set, so that none waits for the loader then.
        std::thread([this] {
            pathOf(0);
            currentFolder();
            seccomp_notif_sizes sizes{};
            ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
            ::ioctl(-1, SECCOMP_IOCTL_NOTIF_RECV, nullptr);
            std::unique_lock lock(startMutex_);
            stage_ = Stage::warm;
            started_.notify_all();
            started_.wait(lock, [this] { return stage_ == Stage::installed; });
            lock.unlock();
            if (listener_ >= 0)
                serve();
        }).detach();
        std::unique_lock lock(startMutex_);
        started_.wait(lock, [this] { return stage_ == Stage::warm; });
        install();
        stage_ = Stage::installed;
        started_.notify_all();
    }

    void install() {
        std::vector<sock_filter> program;
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        for (const Watched& call : watchedCalls()) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(call.number), 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            skipReason_ = std::string("no_new_privs refused: ") + std::strerror(errno);
            return;
        }
        const long listener =
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
        if (listener < 0) {
            skipReason_ =
                std::string("seccomp's user notification is not available here: ") + std::strerror(errno);
            return;
        }
        listener_ = int(listener);
    }

    [[noreturn]] void serve() {
        seccomp_notif_sizes sizes{};
        ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
        std::vector<char> requestBuffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<char> responseBuffer(
            std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        for (;;) {
            std::memset(requestBuffer.data(), 0, requestBuffer.size());
            auto* request = reinterpret_cast<seccomp_notif*>(requestBuffer.data());
            if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, request) != 0)
                continue;
            // The calling thread waits in its call meanwhile: its memory and descriptors are as
            // they were when it made it.
            if (request->pid == __u32(mainThread_))
                note(request->data);
            std::memset(responseBuffer.data(), 0, responseBuffer.size());
            auto* response = reinterpret_cast<seccomp_notif_resp*>(responseBuffer.data());
            response->id = request->id;
            response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, response);
        }
    }

    void note(const seccomp_data& data) {
        {
            const std::lock_guard lock(mutex_);
            if (!recording_)
                return;
        }
        const Watched* watched = nullptr;
        for (const Watched& call : watchedCalls())
            if (call.number == data.nr)
                watched = &call;
        if (!watched)
            return;
        const std::array<Watched::Kind, 4> kinds{watched->first, watched->second, watched->third,
                                                 watched->fourth};
        Call call{watched->name, {}};
        std::string base;
        for (size_t index = 0; index < kinds.size(); ++index) {
            const __u64 argument = data.args[index];
            switch (kinds[index]) {
            case Watched::none:
                break;
            case Watched::fd:
                call.paths.push_back(pathOf(int(argument)));
                break;
            case Watched::dirfd:
                base = int(argument) == AT_FDCWD ? currentFolder() : pathOf(int(argument));
                break;
            case Watched::path: {
                const char* given = reinterpret_cast<const char*>(argument);
                std::string path = given ? std::string(given) : std::string();
                if (path.empty())
                    path = base;
                else if (path.front() != '/')
                    path = (base.empty() ? currentFolder() : base) + '/' + path;
                call.paths.push_back(path);
                base.clear();
                break;
            }
            }
        }
        if (kinds[0] == Watched::dirfd && call.paths.empty())
            call.paths.push_back(base);
        const std::lock_guard lock(mutex_);
        if (recording_)
            calls_.push_back(std::move(call));
    }

    static std::string pathOf(int fd) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        return length > 0 ? std::string(target, size_t(length)) : std::string();
    }
    static std::string currentFolder() {
        char folder[PATH_MAX];
        return ::getcwd(folder, sizeof folder) ? std::string(folder) : std::string();
    }

    const pid_t mainThread_;
    int listener_ = -1;
    enum class Stage { starting, warm, installed };
    std::mutex startMutex_;
    std::condition_variable started_;
    Stage stage_ = Stage::starting;
    std::string skipReason_;
    mutable std::mutex mutex_;
    bool recording_ = false;
    std::vector<Call> calls_;
};

} // namespace kestrune::testing
