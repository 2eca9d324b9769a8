#include "common/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tillhaven {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // Most figures already have no more than the decimals asked for (prices, sums of cents), and
    // the exact path below costs a text conversion each way. When the scaled value comes out a
    // whole number N below 2^50, the exact product lies within a quarter of N, so N is the
    // rounded decimal, and N / 10^d (both exact doubles) is the double nearest it: the same
    // result as the exact path.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (decimals >= 0 && decimals <= 15) {
        const double power = kPowers[decimals];
        const double scaled = value * power;
        if (std::fabs(scaled) < 0x1p50 && scaled == std::trunc(scaled)) return scaled / power;
    }
    // glibc's printf converts the exact binary value and rounds it in the current rounding mode
    // (to nearest, ties to even), which is precisely the rule we want.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    double r = std::strtod(buf, nullptr);
    if (r == 0.0) r = std::copysign(0.0, value);
    return r;
}

}  // namespace tillhaven
