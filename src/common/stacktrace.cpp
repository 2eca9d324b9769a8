/*
 * Turns raw return addresses into readable traceback text for the log. A per-thread buffer holds
 * the frames captured at the latest throw by record_throw_frames. last_throw_trace formats that
 * buffer and then clears it, so a later call on the same thread with no new throw falls back to
 * the caller's own stack. format_frames parses each backtrace_symbols line, demangles its symbol
 * and writes one "at" line per frame.
 */
#include "common/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tillhaven {

namespace detail {
constexpr int kMaxFrames = 48;
// thread_local so each thread keeps its own throw record; a depth of 0 means nothing is recorded.
thread_local void* g_throw_frames[kMaxFrames];
thread_local int g_throw_depth = 0;

void record_throw_frames() {
    g_throw_depth = backtrace(g_throw_frames, kMaxFrames);
}
}  // namespace detail

namespace {

std::string demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle returns malloc'd memory, so it is released with free; any nonzero status
    // hands back the mangled text unchanged.
    std::unique_ptr<char, void (*)(void*)> out(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

// "binary(_ZN3foo3barEv+0x1c) [0x55...]" becomes "  at foo::bar()+0x1c (binary)".
std::string format_frames(void* const* frames, int depth, int skip) {
    std::string out = "Traceback (most recent call first):\n";
    char** symbols = backtrace_symbols(frames, depth);
    if (!symbols) return out;
    for (int i = skip; i < depth; ++i) {
        std::string s = symbols[i];
        auto open = s.find('(');
        auto plus = s.find('+', open);
        auto close = s.find(')', open);
        std::string where;
        if (open != std::string::npos && close != std::string::npos && open + 1 < close) {
            std::string name = s.substr(
                open + 1, (plus != std::string::npos && plus < close ? plus : close) - open - 1);
            std::string offset =
                plus != std::string::npos && plus < close ? s.substr(plus, close - plus) : "";
            where = (name.empty() ? std::string("??") : demangle(name.c_str())) + offset + " (" +
                    s.substr(0, open) + ")";
        } else {
            where = s;
        }
        out += "  at " + where + "\n";
    }
    // backtrace_symbols returns one allocation holding every string, freed once here.
    std::free(symbols);
    return out;
}

std::string format_frames_here() {
    void* frames[detail::kMaxFrames];
    int depth = backtrace(frames, detail::kMaxFrames);
    // Skipping 2 drops the frames of this helper and its direct caller.
    return format_frames(frames, depth, 2);
}

}  // namespace

std::string last_throw_trace() {
    // Where the throw went unrecorded (a sanitizer runtime takes the throw entry for itself),
    // the catching code's own stack is the best there is.
    if (detail::g_throw_depth <= 0) return format_frames_here();
    // Frame 0 is the recorder, frame 1 the throw hook itself.
    std::string out = format_frames(detail::g_throw_frames, detail::g_throw_depth, 2);
    // Cleared so that a later exception that went unrecorded does not report this stale stack.
    detail::g_throw_depth = 0;
    return out;
}

std::string current_trace() {
    return format_frames_here();
}

std::string current_exception_type() {
    auto* t = abi::__cxa_current_exception_type();
    // The type is null when no exception is being handled.
    return t ? demangle(t->name()) : std::string("unknown");
}

}  // namespace tillhaven
