#pragma once
// Net worth: the household's monthly snapshots (figures the page adds up and sends in), their
// history as one value per month, the notes a month's snapshot gathers, and the single goal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::funds {

// A row of net_worth_snapshots.
struct NetWorthSnapshot {
    std::int64_t id = 0;
    std::string snapshot_date;  // "YYYY-MM", or a full date on older rows
    std::optional<double> net_worth, assets, liabilities;
    std::optional<std::string> notes;
    std::optional<std::string> created_at;
};

// A snapshot without figures (assets, liabilities and net worth all 0, null as 0) only records
// that one was taken: it is never read as a net worth of $0.
bool has_figures(const NetWorthSnapshot& snapshot);

// Every snapshot grouped by its exact date text, in ascending text order: for each month the
// latest row with figures (first list), or, when the month has none, its latest row standing
// alone without figures (second list). Nothing is changed.
std::pair<std::vector<NetWorthSnapshot>, std::vector<NetWorthSnapshot>> _snapshots_by_month(
    db::Session& session);

// "Mar 2025" for "2025-03" or "2025-03-15"; any other text unchanged.
std::string month_label(std::string_view date);

// The one serializer of a snapshot: id, date, month_label, total_assets, total_liabilities,
// net_worth, notes, breakdown.
Json serialize_snapshot(const NetWorthSnapshot& snapshot);

// Old notes with a new note added once (trimmed, joined by a blank, cut to 2000 characters); a
// note already recorded, or an empty one, leaves the old notes as they are.
std::string _merge_note(std::optional<std::string_view> old_notes,
                        std::optional<std::string_view> new_note);

// The history for the chart: the month rows (`without_figures` false) and the rows standing alone
// without figures (true), by date, cut to the last `months` entries (0: all; a negative n leaves
// out the oldest n instead).
struct ListedSnapshot {
    NetWorthSnapshot snapshot;
    bool without_figures = false;
};
std::vector<ListedSnapshot> list_snapshots(db::Session& session, std::int64_t months);

// Removes the row; false when there is none.
bool delete_snapshot(db::Session& session, std::int64_t id);

// ---- Taking a snapshot ----

// A take request as the route reads it. A figure is set only when it was sent as a finite JSON
// number: a missing figure is never read as 0.
struct TakeRequest {
    bool force = false;
    bool note_only = false;
    std::string note;  // as text, trimmed, at most 500 characters
    std::optional<double> assets, liabilities;
};
TakeRequest read_take_request(const Json& body);

// The answer `data` of a note-only take: the note merged into this month's latest snapshot with
// figures, or `noted` false with the reason (nothing written). The caller holds the snapshot
// lock and the write transaction, and commits.
Json take_note_only(db::Session& session, std::string_view month, const std::string& note);

// The answer `data` of a take with figures (both set). Writes this month's row (or, without
// `force`, only merges the note into an existing one) and logs it against each milestone.
// Same contract as take_note_only.
Json take_with_figures(db::Session& session, std::string_view month, std::string_view today_iso,
                       const TakeRequest& request);

// The sentence added once to the first snapshot taken after investment valuation changed.
std::string investment_valuation_notice(std::string_view today_iso);

// ---- Goal ----

// {"amount": number or null, "date": text or null}.
Json read_goal(db::Session& session);

// The goal as sent, or the refusal's message.
struct GoalInput {
    std::string amount_text;  // stored exactly as given
    double amount = 0;
    std::string date;  // "YYYY-MM", trimmed
};
std::variant<GoalInput, std::string> read_goal_input(const Json& body);

// Writes both settings (does not commit).
void save_goal(db::Session& session, const GoalInput& goal);
// Removes both settings when present (does not commit).
void delete_goal(db::Session& session);

}  // namespace tillhaven::funds
