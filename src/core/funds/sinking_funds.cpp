#include "core/funds/sinking_funds.h"

#include <chrono>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/money.h"
#include "core/historian/historian.h"

namespace tillhaven::funds {

std::pair<std::optional<double>, int> fund_observed_monthly(db::Session& s, std::int64_t fund_id,
                                                            int months) {
    const auto now = clock::now();
    const DateTime now_utc = clock::to_utc(now);
    const std::string cutoff =
        format_db_datetime(clock::to_utc(now - std::chrono::hours(24 * 30 * months)));
    auto st = s.prepare(
        "SELECT actual_value, context_json, created_at FROM historian_entries "
        "WHERE event_category = ? AND created_at >= ? AND actual_value IS NOT NULL "
        "ORDER BY created_at, id");
    st.bind(1, historian::SINKING_FUND_CONTRIBUTION_VARIANCE).bind(2, cutoff);

    const std::string wanted = std::to_string(fund_id);
    double sum = 0.0;
    int count = 0;
    std::optional<DateTime> first;
    while (st.step()) {
        if (st.is_null(1)) continue;
        const auto context = parse_json(st.col_text(1));
        if (!context || !context->is_object()) continue;
        auto id = context->find("sinking_fund_id");
        if (id == context->end() || id->is_null()) continue;
        const std::string id_text = id->is_string() ? id->get<std::string>() : dump_json(*id);
        if (id_text != wanted) continue;
        const auto created = parse_iso_datetime(st.col_text(2));
        if (!created) continue;
        if (!first) first = created;
        sum += st.col_double(0);
        ++count;
    }
    if (count == 0) return {std::nullopt, 0};
    // Per calendar month since the first contribution on record: a month without one is a zero.
    const int span =
        std::max(1, (now_utc.year - first->year) * 12 + (now_utc.month - first->month) + 1);
    return {round_to(sum / span, 2), count};
}

}  // namespace tillhaven::funds
