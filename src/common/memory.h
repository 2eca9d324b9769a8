#pragma once
// Handing freed memory back to the system after a request that needed a lot of it.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tillhaven {

// A large request frees hundreds of thousands of small blocks into its thread's malloc arena,
// which would otherwise keep them as the process's own for good: return the free pages so the
// process goes back to its idle footprint. Costs a few milliseconds; call it only after large
// requests.
inline void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tillhaven
