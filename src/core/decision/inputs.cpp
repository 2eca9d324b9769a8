#include "core/decision/inputs.h"

namespace tillhaven::decision {}  // namespace tillhaven::decision
