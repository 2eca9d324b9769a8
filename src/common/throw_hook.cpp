// Records the thrower's stack on every C++ throw, then hands over to the runtime's own entry.
// Kept apart from <cxxabi.h>, whose declaration of the entry point would clash with ours.
#include <dlfcn.h>

namespace tillhaven::detail {
void record_throw_frames();
}

extern "C" {

using cxa_throw_fn = void (*)(void*, void*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* exception, void* type, void (*destructor)(void*)) {
    static cxa_throw_fn real = reinterpret_cast<cxa_throw_fn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    tillhaven::detail::record_throw_frames();
    real(exception, type, destructor);
    __builtin_unreachable();
}
}
