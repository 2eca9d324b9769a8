/*
 * Stores purchase decision items in byb_items and records each resolved decision to the historian.
 * create_byb_item converts the body's values before inserting, and resolve_byb_item rewrites the
 * decision, actual cost and decided_at. Both reload the row and pass it to _log_byb_decision,
 * which logs only commit or walkaway. _serialize_byb builds the answered object.
 * byb_decision_memory reads decisions back from historian entries rather than from the table, so
 * deleted items still count.
 */
#include "core/decision/byb.h"

#include <stdexcept>

#include "common/clock.h"
#include "core/historian/historian.h"
#include "core/solution/readings.h"

namespace tillhaven::decision {

namespace {

// The column order is the index order read_item reads by; the two must change together.
constexpr const char* BYB_COLUMNS =
    "id, item_type, name, category, monthly_cost, replacing_name, replacing_amount, "
    "replacing_id, decision, dti_before, dti_after, payoff_impact, whats_left_before, "
    "whats_left_after, actual_cost, decided_at, created_at";

// The evaluation figures the page computed; stored and answered as sent.
constexpr const char* FIGURES[] = {"dti_before", "dti_after", "payoff_impact", "whats_left_before",
                                   "whats_left_after"};

// Most columns are kept as raw Json, so a value goes back out as stored, whether text, number or
// null.
BYBItem read_item(const db::Statement& st) {
    BYBItem item;
    item.id = st.col_int(0);
    item.item_type = st.col_json(1);
    item.name = st.col_json(2);
    item.category = st.col_json(3);
    item.monthly_cost = st.col_json(4);
    item.replacing_name = st.col_json(5);
    item.replacing_amount = st.col_json(6);
    item.replacing_id = st.col_json(7);
    item.decision = st.col_json(8);
    item.dti_before = st.col_json(9);
    item.dti_after = st.col_json(10);
    item.payoff_impact = st.col_json(11);
    item.whats_left_before = st.col_json(12);
    item.whats_left_after = st.col_json(13);
    item.actual_cost = st.col_json(14);
    item.decided_at = st.col_opt_text(15);
    item.created_at = st.col_opt_text(16);
    return item;
}

// A stored DATETIME as ISO; a text that is not one is a damaged row.
Json stored_datetime(const std::optional<std::string>& text, const char* column) {
    if (!text) return nullptr;
    auto dt = parse_iso_datetime(*text);
    // Serializing a row with a damaged date throws, naming the column and the text, instead of
    // answering null.
    if (!dt) throw std::runtime_error(std::string("malformed stored ") + column + ": " + *text);
    return format_iso_datetime(*dt);
}

// A non-string or an empty string counts as no text.
bool non_empty_text(const Json& v) {
    return v.is_string() && !v.get_ref<const std::string&>().empty();
}

// A body value that is stored as sent, with its default when the key is absent.
Json as_sent(const Json& body, const char* key, const Json& fallback, bool numeric_column) {
    // A default used for an absent key also passes through check_storable, just like a sent value.
    auto it = body.find(key);
    Json v = it == body.end() ? fallback : *it;
    check_storable(v, key, numeric_column);
    return v;
}

}  // namespace

// A replacing object is answered only when replacing_name is non-empty text, so an amount without
// a name is not shown. For example, "Gym" with 40 gives {"name":"Gym","amount":40}. item_type and
// monthly_cost are answered as "type" and "monthly".
Json _serialize_byb(const BYBItem& item) {
    Json replacing = nullptr;
    if (non_empty_text(item.replacing_name))
        replacing = {{"name", item.replacing_name}, {"amount", item.replacing_amount}};
    return {{"id", item.id},
            {"type", item.item_type},
            {"name", item.name},
            {"category", item.category},
            {"monthly", item.monthly_cost},
            {"replacing", replacing},
            {"decision", item.decision},
            {"dti_before", item.dti_before},
            {"dti_after", item.dti_after},
            {"payoff_impact", item.payoff_impact},
            {"whats_left_before", item.whats_left_before},
            {"whats_left_after", item.whats_left_after},
            {"actual_cost", item.actual_cost},
            {"decided_at", stored_datetime(item.decided_at, "decided_at")},
            {"created_at", stored_datetime(item.created_at, "created_at")}};
}

// Oldest first; ties on created_at fall back to id.
std::vector<BYBItem> list_byb_items(db::Session& s) {
    auto st =
        s.prepare(std::string("SELECT ") + BYB_COLUMNS + " FROM byb_items ORDER BY created_at, id");
    std::vector<BYBItem> out;
    while (st.step()) out.push_back(read_item(st));
    return out;
}

std::optional<BYBItem> load_byb_item(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ") + BYB_COLUMNS + " FROM byb_items WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_item(st);
}

// Creation also accepts null, meaning no decision yet, and "track". A resolve takes only "commit"
// or "walkaway", and any non-string value never equals either.
bool valid_create_decision(const Json& v) {
    return v.is_null() || valid_resolve_decision(v) || v == "track";
}

bool valid_resolve_decision(const Json& v) {
    return v == "commit" || v == "walkaway";
}

// A missing monthly is stored as 0.0. The top-level replacing_name wins when it is truthy;
// otherwise replacing.name is used. decided_at is set only when the item is created already
// resolved, and actual_cost always starts NULL.
BYBItem create_byb_item(db::Session& s, const Json& body) {
    const Json decision = body.value("decision", Json());
    // Every conversion before the first write, so a malformed number stores nothing.
    const double monthly =
        body.contains("monthly") ? number_value(body["monthly"], "monthly") : 0.0;
    const Json* replacing = nullptr;
    if (auto it = body.find("replacing"); it != body.end() && it->is_object()) replacing = &*it;
    Json replacing_name = body.value("replacing_name", Json());
    if (!truthy(replacing_name))
        replacing_name = replacing ? replacing->value("name", Json()) : Json();
    check_storable(replacing_name, "replacing_name", false);
    // An amount of 0 means nothing is known to be freed, not a commitment that cost nothing.
    Json replacing_amount = nullptr;
    if (replacing) {
        const Json amount = replacing->value("amount", Json());
        if (!amount.is_null()) {
            const double a = number_value(amount, "replacing.amount");
            // For example, replacing {"name":"Old phone","amount":0} stores the name with a null
            // amount.
            if (a != 0.0) replacing_amount = a;
        }
    }
    const Json item_type = as_sent(body, "type", "other", false);
    const Json name = as_sent(body, "name", nullptr, false);
    const Json category = as_sent(body, "category", "Other", false);
    const Json replacing_id = as_sent(body, "replacing_id", nullptr, true);
    Json figures = Json::array();
    for (const char* key : FIGURES) figures.push_back(as_sent(body, key, nullptr, true));
    const std::string now = clock::db_now();
    const Json decided_at = valid_resolve_decision(decision) ? Json(now) : Json();

    // days_impact is never sent; the table's default is the program's to write (a fresh table
    // carries no DEFAULT clause).
    auto st = s.prepare(
        "INSERT INTO byb_items (item_type, name, category, monthly_cost, replacing_name, "
        "replacing_amount, replacing_id, days_impact, decision, dti_before, dti_after, "
        "payoff_impact, whats_left_before, whats_left_after, actual_cost, decided_at, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, ?, ?, NULL, ?, ?)");
    st.bind_json(1, item_type).bind_json(2, name).bind_json(3, category).bind(4, monthly);
    st.bind_json(5, replacing_name).bind_json(6, replacing_amount).bind_json(7, replacing_id);
    st.bind_json(8, decision);
    // FIGURES fills placeholders 9 to 13 in order, so its order must match dti_before through
    // whats_left_after in the column list.
    for (size_t i = 0; i < figures.size(); ++i) st.bind_json(9 + static_cast<int>(i), figures[i]);
    st.bind_json(14, decided_at).bind(15, now);
    st.run();
    // The row is reloaded by last_insert_rowid, and the dereference expects it to exist.
    BYBItem item = *load_byb_item(s, s.last_insert_rowid());
    _log_byb_decision(s, item);
    return item;
}

std::optional<BYBItem> resolve_byb_item(db::Session& s, std::int64_t id, const Json& decision,
                                        const Json& actual_cost) {
    // An unknown id returns nullopt before any conversion or write.
    if (!load_byb_item(s, id)) return std::nullopt;
    const Json actual =
        actual_cost.is_null() ? Json() : Json(number_value(actual_cost, "actual_cost"));
    auto st = s.prepare(
        "UPDATE byb_items SET decision = ?, actual_cost = ?, decided_at = ? WHERE id = ?");
    // decided_at is set to now on every resolve, including a second one.
    st.bind_json(1, decision).bind_json(2, actual).bind(3, clock::db_now()).bind(4, id);
    st.run();
    BYBItem item = *load_byb_item(s, id);
    _log_byb_decision(s, item);
    return item;
}

bool delete_byb_item(db::Session& s, std::int64_t id) {
    auto st = s.prepare("DELETE FROM byb_items WHERE id = ?");
    st.bind(1, id);
    st.run();
    // False when no row had that id.
    return s.changes() > 0;
}

void clear_byb_items(db::Session& s) {
    // Historian entries stay, so byb_decision_memory still returns the cleared decisions.
    s.prepare("DELETE FROM byb_items").run();
}

void _log_byb_decision(db::Session& s, const BYBItem& item) {
    // A null or "track" decision logs nothing.
    if (!valid_resolve_decision(item.decision)) return;
    // Only a resolved commit has an estimate to compare with what was paid; an immediate decision
    // is categorical, never a made-up zero variance.
    std::optional<double> expected, actual;
    // Both figures are filled only for a commit with a numeric actual_cost, and expected also
    // needs a numeric monthly_cost. A walkaway is logged with neither.
    if (item.decision == "commit" && item.actual_cost.is_number()) {
        actual = item.actual_cost.get<double>();
        if (item.monthly_cost.is_number()) expected = item.monthly_cost.get<double>();
    }
    const Json context = {{"byb_item_id", item.id},
                          {"name", item.name},
                          {"decision", item.decision},
                          {"dti_after", item.dti_after},
                          {"payoff_impact", item.payoff_impact}};
    historian::log_historian_event(s, historian::BYB_PURCHASE_DECISION, std::nullopt, std::nullopt,
                                   expected, actual, context);
}

Json byb_decision_memory(db::Session& s) {
    // The historian, not the list: it keeps every decision, and the variance computed when the
    // estimate and the actual were compared.
    auto st = s.prepare(
        "SELECT context_json, variance_pct FROM historian_entries WHERE event_category = ? "
        "ORDER BY created_at, id");
    st.bind(1, historian::BYB_PURCHASE_DECISION);
    Json records = Json::array();
    while (st.step()) {
        Json decision = nullptr;
        // A null context, one that does not parse or one that is not an object gives a null
        // decision. The stored variance_pct is passed through as it is, in creation order.
        if (auto context = st.is_null(0) ? std::nullopt : parse_json(st.col_text(0));
            context && context->is_object())
            decision = context->value("decision", Json());
        records.push_back({{"decision", decision}, {"variance_pct", st.col_json(1)}});
    }
    return solution::decision_memory(records);
}

}  // namespace tillhaven::decision
