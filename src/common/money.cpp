#include "common/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tillhaven {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // glibc's printf converts the exact binary value and rounds it in the current rounding mode
    // (to nearest, ties to even), which is precisely the rule we want.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    double r = std::strtod(buf, nullptr);
    if (r == 0.0) r = std::copysign(0.0, value);
    return r;
}

}  // namespace tillhaven
