#pragma once

#include <algorithm>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::testing {

// Marks a wait of a test helper for as long as it lasts, so that test_main's watchdog can say what
// a hung test was waiting for. Header-only: any helper can mark its waits without linking more.
class WaitingFor {
public:
    explicit WaitingFor(std::string_view what, std::source_location where = std::source_location::current()) {
        std::string text(what);
        text += " at ";
        text += relativeToSource(where.file_name());
        text += ':';
        text += std::to_string(where.line());
        Waits& waits = all();
        std::lock_guard lock(waits.mutex);
        waits.entries.emplace_back(this, std::move(text));
    }
    ~WaitingFor() {
        Waits& waits = all();
        std::lock_guard lock(waits.mutex);
        std::erase_if(waits.entries, [this](const auto& entry) { return entry.first == this; });
    }
    WaitingFor(const WaitingFor&) = delete;
    WaitingFor& operator=(const WaitingFor&) = delete;

    // The wait begun last and not yet over, on any thread; empty when there is none.
    static std::string innermost() {
        Waits& waits = all();
        std::lock_guard lock(waits.mutex);
        return waits.entries.empty() ? std::string() : waits.entries.back().second;
    }

private:
    struct Waits {
        std::mutex mutex;
        std::vector<std::pair<const WaitingFor*, std::string>> entries;
    };
    static Waits& all() {
        static Waits waits;
        return waits;
    }
    // "src/..." rather than the build machine's whole path.
    static std::string_view relativeToSource(std::string_view file) {
        const auto source = file.rfind("/src/");
        return source == std::string_view::npos ? file : file.substr(source + 1);
    }
};

} // namespace kestrune::testing
