#include "core/engine/engine_hooks.h"

#include <atomic>

namespace tillhaven::engine {

namespace {
std::atomic<bool> g_wanted{false};
}  // namespace

// No model runtime is built in yet: the calls only record what was asked.
void launch_ai_engine() {
    g_wanted = true;
}

void stop_ai_engine() {
    g_wanted = false;
}

bool ai_engine_wanted() {
    return g_wanted.load();
}

}  // namespace tillhaven::engine
