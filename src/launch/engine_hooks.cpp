#include "launch/engine_hooks.h"

namespace tillhaven::launch {

// No model runtime is built in yet: there is nothing to load or release.
void launch_ai_engine() {}
void stop_ai_engine() {}

}  // namespace tillhaven::launch
