/*
 * Writes historian rows and reads two summaries, one from those rows and one from a log file.
 * log_historian_event derives the variance figures from the expected and actual values, inserts
 * the row in the caller's session and returns it with its new id. get_engagement_streak counts
 * consecutive UTC days that hold a session_start event, plus this month's budget reviews.
 * get_llm_miss_log reads the JSON-lines miss log, tallies rule names over a window of days and
 * keeps the 20 newest entries.
 */
#include "core/historian/historian.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "common/clock.h"
#include "common/dates.h"
#include "common/money.h"
#include "core/database/database.h"

namespace tillhaven::historian {

HistorianEntry log_historian_event(db::Session& session, std::string_view event_category,
                                   std::optional<std::int64_t> debt_account_id,
                                   std::optional<std::int64_t> category_id,
                                   std::optional<double> expected_value,
                                   std::optional<double> actual_value, const Json& context) {
    HistorianEntry e;
    e.event_category = std::string(event_category);
    e.debt_account_id = debt_account_id;
    e.category_id = category_id;
    e.expected_value = expected_value;
    e.actual_value = actual_value;
    // Example: expected 200 and actual 230 give variance_amount 30.0 and variance_pct 15.0. With
    // expected 0 the amount is still stored, but the percent stays null.
    if (expected_value && actual_value) {
        e.variance_amount = round_to(*actual_value - *expected_value, 2);
        if (*expected_value != 0.0)
            e.variance_pct = round_to(*e.variance_amount / *expected_value * 100.0, 1);
    }
    // A context that is not an object, or is an empty object, is stored as NULL rather than as
    // text.
    if (context.is_object() && !context.empty()) e.context_json = dump_json(context);
    e.created_at = clock::db_now();
    auto st = session.prepare(
        "INSERT INTO historian_entries (event_category, debt_account_id, category_id, "
        "expected_value, actual_value, variance_pct, variance_amount, context_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, e.event_category).bind(2, e.debt_account_id).bind(3, e.category_id);
    st.bind(4, e.expected_value).bind(5, e.actual_value).bind(6, e.variance_pct);
    st.bind(7, e.variance_amount).bind(8, e.context_json).bind(9, e.created_at);
    st.run();
    // Read on the same session right after run, so it is the id of this insert.
    e.id = session.last_insert_rowid();
    return e;
}

Json get_engagement_streak(db::Session& session) {
    std::vector<Date> days;  // distinct UTC dates, newest first
    {
        auto st = session.prepare(
            "SELECT DISTINCT substr(created_at, 1, 10) AS d FROM historian_entries "
            "WHERE event_category = ? AND created_at IS NOT NULL ORDER BY d DESC");
        st.bind(1, SESSION_START);
        // Rows whose first ten characters do not parse as a date are skipped. Ordering the
        // "YYYY-MM-DD" text descending puts the newest day first.
        while (st.step())
            if (auto d = parse_iso_date(st.col_text(0))) days.push_back(*d);
    }
    DateTime now = clock::utc_now();
    Date today{now.year, now.month, now.day};
    int streak = 0;
    bool active_today = !days.empty() && days.front() == today;
    // A streak whose newest day is yesterday still counts, but active_today stays false. Example:
    // days today, yesterday and three days ago give a streak of 2; the gap stops the loop.
    if (!days.empty() && (days.front() == today || days.front() == add_days(today, -1))) {
        streak = 1;
        for (size_t i = 1; i < days.size() && days[i] == add_days(days[i - 1], -1); ++i) ++streak;
    }
    auto reviews = session.prepare(
        "SELECT COUNT(*) FROM historian_entries WHERE event_category = ? AND created_at >= ?");
    reviews.bind(1, BUDGET_REVIEWED);
    // The first of the current UTC month, written in the stored timestamp form with microseconds,
    // so the text comparison with created_at selects this month's rows.
    reviews.bind(2, format_iso_date(Date{now.year, now.month, 1}) + " 00:00:00.000000");
    reviews.step();
    return {{"streak_days", streak},
            {"active_today", active_today},
            {"budget_reviews_this_month", reviews.col_int(0)}};
}

Json get_llm_miss_log(int time_range_days) {
    Json counts = Json::object();
    std::vector<Json> kept;
    std::ifstream in(db::DATA_DIR() / "voice_miss_log.jsonl", std::ios::binary);
    if (in) {
        // The window is the current time minus time_range_days whole days, converted to UTC for
        // the comparison below.
        auto cutoff = clock::now() - std::chrono::hours(24) * time_range_days;
        DateTime c = clock::to_utc(cutoff);
        std::string line;
        while (std::getline(in, line)) {
            auto entry = parse_json(line);
            if (!entry || !entry->is_object()) continue;
            auto ts_it = entry->find("ts");
            if (ts_it == entry->end() || !ts_it->is_string()) continue;
            std::string ts = ts_it->get<std::string>();
            while (!ts.empty() && ts.back() == 'Z') ts.pop_back();
            auto when = parse_iso_datetime(ts);
            if (!when) continue;
            // Both sides are compared as formatted database text, not as date values.
            if (format_db_datetime(*when) < format_db_datetime(c)) continue;
            auto rules = entry->find("rules");
            // Only string elements of a "rules" array are counted. An entry without rules is still
            // kept in the list.
            if (rules != entry->end() && rules->is_array())
                for (const auto& r : *rules)
                    if (r.is_string()) {
                        auto& n = counts[r.get<std::string>()];
                        // A rule's first occurrence creates a null slot, which becomes 1.
                        n = n.is_null() ? 1 : n.get<int>() + 1;
                    }
            kept.push_back(std::move(*entry));
        }
    }
    // Sorts newest first by the raw ts text. Every kept entry has a string ts, and the stable sort
    // keeps file order for equal stamps.
    std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
        return a["ts"].get<std::string>() > b["ts"].get<std::string>();
    });
    if (kept.size() > 20) kept.resize(20);
    return {{"gate_flag_count_by_type", counts}, {"most_recent_flags", kept}};
}

}  // namespace tillhaven::historian
