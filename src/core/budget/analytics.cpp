#include "core/budget/analytics.h"

namespace tillhaven::budget {}  // namespace tillhaven::budget
