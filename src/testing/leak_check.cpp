// What scripts/lsan-suppressions.txt hides and what it must not, shown under LeakSanitizer (the
// sanitize build's tests run it, see CMakeLists.txt). The argument says what to leak:
//  - own: memory of ours allocated through glib in main, and lost: always reported.
//  - constructor: the same from a constructor of this program, which the C library runs before
//    main (not the loader, which runs the constructors of shared libraries): always reported.
//  - quarks: enough quarks that glib moves its table to a larger block and drops the first, which
//    its own constructor allocated when the loader loaded it (GStreamer's plugins make as many):
//    a library's leak at load time, which the suppressions hide.
#include <cstdio>
#include <cstring>
#include <glib.h>

namespace {

void* volatile lastAllocation = nullptr;

// The pointer is dropped at once: nothing reachable holds the block.
__attribute__((noinline)) void leakThroughGlib(const char* where) {
    auto* text = static_cast<char*>(g_malloc(64));
    std::snprintf(text, 64, "leaked from %s", where);
    lastAllocation = text;
    lastAllocation = nullptr;
}

bool asked(const char* what, int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], what) == 0;
}

// glib grows its table by 2,048 quarks and keeps the old one: a few more than 2,048 (well below
// the 4,096 at which the table we caused would be dropped too) drop only the constructor's.
void makeQuarks() {
    for (int index = 0; index < 2100; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrune-leak-check-%d", index);
        g_quark_from_string(name);
    }
}

// The C library runs the program's constructors before main, with main's arguments.
__attribute__((constructor)) void leakAtStart(int argc, char** argv, char**) {
    if (asked("constructor", argc, argv))
        leakThroughGlib("a constructor");
}

} // namespace

int main(int argc, char** argv) {
    if (asked("own", argc, argv))
        leakThroughGlib("main");
    else if (asked("quarks", argc, argv))
        makeQuarks();
    else if (!asked("constructor", argc, argv)) {
        std::fprintf(stderr, "usage: kestrune_leak_check own|constructor|quarks\n");
        return 2;
    }
    return 0;
}
