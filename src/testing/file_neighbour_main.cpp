// Another program beside the app's files, for tests and benchmarks. It watches a folder tree
// (inotify; each folder made or moved into it is watched too, and what it already holds is looked
// at) and does one thing to every regular file that is made or moved into the tree:
// - "hold <ms>": opens it at once and keeps it open that long, as a desktop indexer or a virus
//   scanner opens each new file;
// - "link <ms> <side folder>": gives it a second name in the side folder (on the same file system,
//   outside the tree) after that long, as a backup tool's hard-link snapshot does;
// - "chmod <ms>": makes it 0600 after that long, as a tool that tightens permissions does.
// Usage: kestrune_file_neighbour <folder> hold|link|chmod <ms> [side folder].
// Says "ready" once the tree is watched. When its input ends it closes what it holds and makes the
// links and changes still to come at once, writes one line per file it acted on ("<what> <path>")
// and ends: the lines come at the end, so that a caller that reads nothing meanwhile never blocks it
// on a full pipe.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Act { hold, link, chmod };

struct Pending {
    Clock::time_point due;
    std::string path;
    int fd = -1;
};

struct Neighbour {
    Act act = Act::hold;
    std::chrono::milliseconds after{0};
    std::string side;
    int notify = -1;
    std::map<int, std::string> folders;
    std::set<std::string> seen;
    std::vector<Pending> pending;
    std::vector<std::string> acted;
    unsigned long links = 0;

    void watchTree(const std::string& folder) {
        const int watch = ::inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (watch < 0)
            return;
        folders[watch] = folder;
        // What was made before the watch.
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string& name : names)
            appeared(folder + '/' + name);
    }

    void appeared(const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            watchTree(path);
            return;
        }
        if (!S_ISREG(info.st_mode) || !seen.insert(path).second)
            return;
        Pending item{Clock::now() + after, path, -1};
        if (act == Act::hold) {
            item.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (item.fd < 0)
                return;
            acted.push_back("held " + path);
        }
        pending.push_back(std::move(item));
    }

    void actOn(Pending& item) {
        switch (act) {
        case Act::hold:
            ::close(item.fd);
            return;
        case Act::link: {
            const std::string name = side + "/link-" + std::to_string(++links);
            if (::link(item.path.c_str(), name.c_str()) == 0)
                acted.push_back("linked " + item.path);
            return;
        }
        case Act::chmod:
            if (::chmod(item.path.c_str(), 0600) == 0)
                acted.push_back("changed " + item.path);
            return;
        }
    }

    // `all`: everything still to do is done now (held files let go, links and changes made).
    void actOnDue(bool all) {
        const Clock::time_point now = Clock::now();
        std::vector<Pending> later;
        for (Pending& item : pending) {
            if (all || item.due <= now)
                actOn(item);
            else
                later.push_back(std::move(item));
        }
        pending = std::move(later);
    }

    int untilNextDue() const {
        if (pending.empty())
            return -1;
        Clock::time_point first = pending.front().due;
        for (const Pending& item : pending)
            first = std::min(first, item.due);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
        return int(std::max<long long>(left, 0));
    }

    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const auto folder = folders.find(event->wd);
            if (event->mask & IN_IGNORED) {
                if (folder != folders.end())
                    folders.erase(folder);
                continue;
            }
            if (folder == folders.end() || event->len == 0)
                continue;
            appeared(folder->second + '/' + event->name);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    Neighbour neighbour;
    const std::string act = argv[2];
    if (act == "hold")
        neighbour.act = Act::hold;
    else if (act == "link" && argc > 4)
        neighbour.act = Act::link;
    else if (act == "chmod")
        neighbour.act = Act::chmod;
    else
        return 2;
    neighbour.after = std::chrono::milliseconds(std::stol(argv[3]));
    if (argc > 4)
        neighbour.side = argv[4];
    neighbour.notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (neighbour.notify < 0)
        return 1;
    neighbour.watchTree(argv[1]);
    if (neighbour.folders.empty())
        return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    for (;;) {
        pollfd watched[2] = {{neighbour.notify, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(watched, 2, neighbour.untilNextDue()) < 0 && errno != EINTR)
            break;
        if (watched[0].revents & POLLIN)
            neighbour.readEvents();
        neighbour.actOnDue(false);
        if (watched[1].revents & (POLLIN | POLLHUP)) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                break;
        }
    }
    neighbour.actOnDue(true);
    for (const std::string& line : neighbour.acted)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
}
