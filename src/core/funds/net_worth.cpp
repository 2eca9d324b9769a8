/*
 * Keeps the household's monthly net-worth snapshots and the net-worth goal. A take either merges a
 * note into this month's row with figures, or writes figures by updating that row under force or
 * inserting a new row, then logs milestone variance. The first take with figures writes a marker
 * setting, adding the valuation notice to that take's note when investment lots exist. History
 * groups rows by exact date text, preferring each date's latest row with figures, then sorts and
 * cuts them for the chart. Request bodies are read first into TakeRequest and GoalInput, so a
 * missing or non-numeric figure is never taken as 0.
 */
#include "core/funds/net_worth.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/clock.h"
#include "common/dates.h"
#include "common/money.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"

namespace tillhaven::funds {

namespace {

constexpr const char* GOAL_AMOUNT = "nw_goal_amount";
constexpr const char* GOAL_DATE = "nw_goal_date";
// Once this setting exists, the valuation notice is never added again.
constexpr const char* VALUATION_NOTED = "inv_valuation_v35_noted";
// Both limits count characters through first_chars: 2000 for a snapshot's merged notes, 500 for
// one sent note.
constexpr size_t NOTES_MAX_CHARS = 2000;
constexpr size_t NOTE_MAX_CHARS = 500;

// The trailing space lets callers append WHERE or ORDER BY directly. The column order must match
// the indexes in read_row.
constexpr const char* SNAPSHOT_COLUMNS =
    "SELECT id, snapshot_date, net_worth, assets, liabilities, notes, created_at "
    "FROM net_worth_snapshots ";

NetWorthSnapshot read_row(const db::Statement& st) {
    NetWorthSnapshot s;
    s.id = st.col_int(0);
    s.snapshot_date = st.col_text(1);
    s.net_worth = st.col_opt_double(2);
    s.assets = st.col_opt_double(3);
    s.liabilities = st.col_opt_double(4);
    s.notes = st.col_opt_text(5);
    s.created_at = st.col_opt_text(6);
    return s;
}

// Any JSON value as the text a user would read for it; null is empty.
std::string value_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "";
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::boolean:
            // Booleans become "True" or "False", and floats go through python_float_text. Arrays
            // and objects fall to JSON text, so a note sent as true is stored as "True".
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_float:
            return python_float_text(v.get<double>());
        default:
            return v.is_number() ? v.dump() : dump_json(v);
    }
}

// A figure of the take: only a finite JSON number counts (true, "12" or NaN do not).
std::optional<double> figure(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// This month's rows, newest first.
std::vector<NetWorthSnapshot> month_rows(db::Session& s, std::string_view month) {
    // The match is exact on the date text, so older rows holding a full date never match a month
    // key.
    auto st = s.prepare(std::string(SNAPSHOT_COLUMNS) + "WHERE snapshot_date = ? ORDER BY id DESC");
    st.bind(1, month);
    std::vector<NetWorthSnapshot> rows;
    while (st.step()) rows.push_back(read_row(st));
    return rows;
}

void write_notes(db::Session& s, std::int64_t id, const std::string& notes) {
    auto st = s.prepare("UPDATE net_worth_snapshots SET notes = ? WHERE id = ?");
    st.bind(1, notes).bind(2, id);
    st.run();
}

std::optional<NetWorthSnapshot> load_snapshot(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string(SNAPSHOT_COLUMNS) + "WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_row(st);
}

bool any_investment_lot(db::Session& s) {
    auto st = s.prepare("SELECT 1 FROM investment_lots LIMIT 1");
    return st.step();
}

void remove_setting(db::Session& s, const char* key) {
    auto st = s.prepare("DELETE FROM app_settings WHERE \"key\" = ?");
    st.bind(1, key);
    st.run();
}

}  // namespace

bool has_figures(const NetWorthSnapshot& s) {
    // Null reads as 0. A row with assets 100, liabilities 100 and net worth 0 still has figures.
    return s.assets.value_or(0) != 0 || s.liabilities.value_or(0) != 0 ||
           s.net_worth.value_or(0) != 0;
}

std::pair<std::vector<NetWorthSnapshot>, std::vector<NetWorthSnapshot>> _snapshots_by_month(
    db::Session& session) {
    std::pair<std::vector<NetWorthSnapshot>, std::vector<NetWorthSnapshot>> out;
    auto st = session.prepare(std::string(SNAPSHOT_COLUMNS) + "ORDER BY snapshot_date, id");
    // Rows arrive grouped by date, ids ascending: the last of a group with figures wins, and
    // failing any, the group's last row stands alone.
    std::optional<NetWorthSnapshot> with_figures, last;
    auto close_group = [&] {
        if (with_figures)
            out.first.push_back(std::move(*with_figures));
        else if (last)
            out.second.push_back(std::move(*last));
        with_figures.reset();
        last.reset();
    };
    while (st.step()) {
        NetWorthSnapshot row = read_row(st);
        // Rows come sorted by date, so a change of date text ends the previous group.
        if (last && last->snapshot_date != row.snapshot_date) close_group();
        // This is a copy, because the row is moved into `last` on the next line.
        if (has_figures(row)) with_figures = row;
        last = std::move(row);
    }
    // The final group has no following date to close it, so it is closed here.
    close_group();
    return out;
}

std::string month_label(std::string_view date) {
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length rule counts characters, not bytes: a 9-character text is never read.
    const auto chars = std::count_if(date.begin(), date.end(), [](char c) {
        // This counts the bytes that are not UTF-8 continuation bytes, which is one per character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    // Only texts of exactly seven characters, or ten or more, are read; eight or nine characters
    // come back unchanged.
    if (chars != 7 && chars < 10) return std::string(date);
    const auto d = parse_month_key(date.substr(0, 7));
    // A year below 1 has no label, so the text comes back as it is.
    if (!d || d->year < 1) return std::string(date);
    return strfmt("%s %04d", MONTHS[d->month - 1], d->year);
}

Json serialize_snapshot(const NetWorthSnapshot& s) {
    // Null figures serialize as 0, and breakdown is always an empty object.
    return {{"id", s.id},
            {"date", s.snapshot_date},
            {"month_label", month_label(s.snapshot_date)},
            {"total_assets", round_to(s.assets.value_or(0), 2)},
            {"total_liabilities", round_to(s.liabilities.value_or(0), 2)},
            {"net_worth", round_to(s.net_worth.value_or(0), 2)},
            {"notes", s.notes.value_or("")},
            {"breakdown", Json::object()}};
}

std::string _merge_note(std::optional<std::string_view> old_notes,
                        std::optional<std::string_view> new_note) {
    std::string old = trim(old_notes.value_or(""));
    const std::string note = trim(new_note.value_or(""));
    // Containment is by substring: with old notes "paid off car", the note "car" counts as already
    // recorded.
    if (note.empty() || old.find(note) != std::string::npos) return old;
    // The joined text is trimmed again, so empty old notes leave no leading blank; the result is
    // then cut to 2000 characters.
    return first_chars(trim(old + " " + note), NOTES_MAX_CHARS);
}

std::vector<ListedSnapshot> list_snapshots(db::Session& session, std::int64_t months) {
    // Each date lands in only one list, so the sort merges the two lists into one date order.
    auto [month_rows, alone] = _snapshots_by_month(session);
    std::vector<ListedSnapshot> rows;
    rows.reserve(month_rows.size() + alone.size());
    for (auto& r : month_rows) rows.push_back({std::move(r), false});
    for (auto& r : alone) rows.push_back({std::move(r), true});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ListedSnapshot& a, const ListedSnapshot& b) {
                         return a.snapshot.snapshot_date < b.snapshot.snapshot_date;
                     });
    // The last `months` entries; a negative count leaves out that many of the oldest instead.
    const auto size = static_cast<std::int64_t>(rows.size());
    // Compared before negating: the most negative count has no positive counterpart.
    const std::int64_t start = months > 0       ? std::max<std::int64_t>(0, size - months)
                               : months < -size ? size
                                                : -months;
    rows.erase(rows.begin(), rows.begin() + start);
    return rows;
}

bool delete_snapshot(db::Session& session, std::int64_t id) {
    auto st = session.prepare("DELETE FROM net_worth_snapshots WHERE id = ?");
    st.bind(1, id);
    st.run();
    // changes() reports the rows removed by this DELETE, so an unknown id gives false.
    return session.changes() > 0;
}

TakeRequest read_take_request(const Json& body) {
    TakeRequest r;
    r.force = truthy(body.value("force", Json(false)));
    r.note_only = truthy(body.value("note_only", Json(false)));
    // The note is turned into text, trimmed, then cut to 500 characters, so a number or boolean
    // note becomes its text form.
    r.note = first_chars(trim(value_text(body.value("note", Json()))), NOTE_MAX_CHARS);
    r.assets = figure(body, "assets");
    r.liabilities = figure(body, "liabilities");
    return r;
}

std::string investment_valuation_notice(std::string_view today_iso) {
    return "Investment valuation changed on " + std::string(today_iso) +
           ": holdings with no price on record are no longer counted at cost, and lots with no "
           "cost basis are left out of the gain.";
}

Json take_note_only(db::Session& session, std::string_view month, const std::string& note) {
    std::optional<NetWorthSnapshot> target;
    // Rows come newest first, so the first row with figures is the month's latest. A month with
    // only figureless rows is answered with `noted` false.
    for (auto& row : month_rows(session, month)) {
        if (has_figures(row)) {
            target = std::move(row);
            break;
        }
    }
    if (!target || note.empty())
        return {
            {"taken", false},
            {"noted", false},
            {"message", note.empty() ? "No note."
                                     : "No snapshot with figures this month to add the note to."}};
    target->notes = _merge_note(target->notes, note);
    write_notes(session, target->id, *target->notes);
    return {{"taken", false}, {"noted", true}, {"snapshot", serialize_snapshot(*target)}};
}

Json take_with_figures(db::Session& session, std::string_view month, std::string_view today_iso,
                       const TakeRequest& request) {
    // The caller must send both figures; these dereferences assume they are set.
    const double assets = *request.assets, liabilities = *request.liabilities;
    std::optional<NetWorthSnapshot> existing;
    const auto rows = month_rows(session, month);
    for (const auto& row : rows) {
        if (has_figures(row)) {
            existing = row;
            break;
        }
    }
    if (!existing && !rows.empty()) existing = rows.front();

    const bool existing_has_figures = existing && has_figures(*existing);
    // Without force, the stored figures stay and only the note is merged. `noted` reports a
    // non-empty note even when the merge found it already recorded.
    if (existing_has_figures && !request.force) {
        existing->notes = _merge_note(existing->notes, request.note);
        write_notes(session, existing->id, *existing->notes);
        return {{"taken", false},
                {"noted", !request.note.empty()},
                {"snapshot", serialize_snapshot(*existing)},
                {"message", "Snapshot already exists. Pass force=true to overwrite."}};
    }

    // Net worth is derived here rather than sent: assets 250000 minus liabilities 180000 gives
    // 70000.
    const double net_worth = assets - liabilities;
    std::string note_text = request.note;
    if (!db::_get_setting(session, VALUATION_NOTED)) {
        // Written at most once, to the first snapshot taken after the valuation change.
        if (any_investment_lot(session)) {
            const std::string notice = investment_valuation_notice(today_iso);
            note_text = note_text.empty() ? notice : note_text + " " + notice;
        }
        // The marker is written even when no lots exist, so a later take never carries the notice.
        db::put_setting(session, VALUATION_NOTED, today_iso);
    }

    std::int64_t id = 0;
    if (existing_has_figures) {
        id = existing->id;
        auto st = session.prepare(
            "UPDATE net_worth_snapshots SET assets = ?, liabilities = ?, net_worth = ?, notes = ? "
            "WHERE id = ?");
        st.bind(1, assets)
            .bind(2, liabilities)
            .bind(3, net_worth)
            .bind(4, _merge_note(existing->notes, note_text))
            .bind(5, id);
        st.run();
    } else {
        // A row without figures stays beside the new one: the month rows prefer figures.
        auto st = session.prepare(
            "INSERT INTO net_worth_snapshots (snapshot_date, net_worth, assets, liabilities, "
            "notes, created_at) VALUES (?, ?, ?, ?, ?, ?)");
        // A new row is dated by the month key, not by today's full date.
        st.bind(1, month)
            .bind(2, net_worth)
            .bind(3, assets)
            .bind(4, liabilities)
            .bind(5, note_text)
            .bind(6, clock::db_now());
        st.run();
        id = session.last_insert_rowid();
    }
    // Variance is logged on both the update and the insert path.
    historian::_log_net_worth_milestone_variance(session, month, net_worth);
    // The row is read back so the answer shows the stored values.
    return {{"taken", true}, {"snapshot", serialize_snapshot(*load_snapshot(session, id))}};
}

Json read_goal(db::Session& session) {
    const auto amount = db::setting_value(session, GOAL_AMOUNT);
    const auto date = db::setting_value(session, GOAL_DATE);
    Json goal = {{"amount", nullptr}, {"date", nullptr}};
    if (amount) {
        // Text the page stored that no longer reads as a number shows as no amount, not a 500.
        try {
            // Catching only invalid_argument leaves the amount null when the text does not parse.
            goal["amount"] = number_from_text(*amount);
        } catch (const std::invalid_argument&) {
        }
    }
    if (date) goal["date"] = *date;
    return goal;
}

std::variant<GoalInput, std::string> read_goal_input(const Json& body) {
    static const std::string REQUIRED = "amount and date required";
    static const std::string INVALID = "amount must be a number and date must be YYYY-MM";
    const Json amount = body.value("amount", Json());
    const Json date = body.value("date", Json());
    if (amount.is_null()) return REQUIRED;
    // A missing amount, or a missing or blank date, is "required"; wrong types fall to the invalid
    // message. An amount sent as true is not a number, so it is invalid.
    if (date.is_null() || (date.is_string() && trim(date.get_ref<const std::string&>()).empty()))
        return REQUIRED;
    if (!date.is_string() || !(amount.is_number() || amount.is_string())) return INVALID;

    GoalInput goal;
    goal.date = trim(date.get_ref<const std::string&>());
    // A month is checked by parsing it as the first of that month, so "2030-13" is refused.
    if (!parse_iso_date(goal.date + "-01")) return INVALID;
    try {
        goal.amount = number_value(amount);
    } catch (const std::invalid_argument&) {
        return INVALID;
    }
    // Text amounts are kept exactly as sent, untrimmed, and numbers as their value_text form;
    // read_goal parses this text back.
    goal.amount_text = amount.is_string() ? amount.get<std::string>() : value_text(amount);
    return goal;
}

void save_goal(db::Session& session, const GoalInput& goal) {
    db::put_setting(session, GOAL_AMOUNT, goal.amount_text);
    db::put_setting(session, GOAL_DATE, goal.date);
}

void delete_goal(db::Session& session) {
    // Each DELETE affects no row when the setting is absent, so deleting a goal twice does nothing
    // more.
    remove_setting(session, GOAL_AMOUNT);
    remove_setting(session, GOAL_DATE);
}

}  // namespace tillhaven::funds
