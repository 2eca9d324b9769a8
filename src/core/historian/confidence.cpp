#include "core/historian/confidence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "common/clock.h"
#include "common/money.h"
#include "core/historian/historian.h"

namespace tillhaven::historian {

namespace {

constexpr double kOnPlanPct = 5.0;

std::string window_start(int months) {
    return format_db_datetime(clock::to_utc(clock::now() - std::chrono::hours(24) * 30 * months));
}

// Nearest integer with halves to the even neighbour, clamped to 0..100.
int score_pct(double value) {
    const double r = std::nearbyint(value);  // default rounding mode: ties to even
    return static_cast<int>(std::clamp(r, 0.0, 100.0));
}

}  // namespace

Json get_payment_variance_for_account(db::Session& session, std::int64_t debt_account_id,
                                      int months) {
    auto st = session.prepare(
        "SELECT variance_pct FROM historian_entries "
        "WHERE debt_account_id = ? AND created_at >= ? AND event_category IN (?, ?)");
    st.bind(1, debt_account_id).bind(2, window_start(months));
    st.bind(3, PAYMENT_CONFIRMED).bind(4, PAYMENT_AMOUNT_VARIANCE);
    int total = 0, on_time = 0, under = 0, over = 0, known = 0;
    double sum = 0.0;
    while (st.step()) {
        ++total;
        if (st.is_null(0)) continue;
        const double v = st.col_double(0);
        ++known;
        sum += v;
        if (v < -kOnPlanPct)
            ++under;
        else if (v > kOnPlanPct)
            ++over;
        else
            ++on_time;
    }
    return {{"on_time", on_time},
            {"under_plan", under},
            {"over_plan", over},
            {"avg_variance_pct", known ? Json(round_to(sum / known, 1)) : Json(nullptr)},
            {"total_payments", total}};
}

Json get_payment_compliance_confidence(db::Session& session, std::int64_t debt_account_id) {
    const Json v = get_payment_variance_for_account(session, debt_account_id);
    const int total = v["total_payments"].get<int>();
    if (total == 0)
        return {{"confidence_pct", nullptr}, {"reasoning", "No confirmed payments yet."}};
    const int on_time = v["on_time"].get<int>();
    return {{"confidence_pct", score_pct(static_cast<double>(on_time) / total * 100.0)},
            {"reasoning", std::to_string(on_time) + "/" + std::to_string(total) +
                              " payments on-time (\u00b15%)"}};
}

}  // namespace tillhaven::historian
