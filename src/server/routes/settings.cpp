// Settings: the flat key/value store the page reads and writes, and the start-up bundle the page
// loads once per launch.
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/budget/budget.h"
#include "core/database/database.h"
#include "core/debt/debts.h"
#include "core/engine/engine_hooks.h"
#include "core/historian/historian.h"
#include "core/household/household.h"
#include "server/export.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// As in the other route files, the logger named tillhaven is looked up on each use.
const Logger& log() {
    return get_logger("tillhaven");
}

// Keys an update never stores: the AI provider's configuration is not the page's to change.
constexpr const char* kNeverStored[] = {"api_key", "ai_provider", "local_endpoint", "local_model"};

// Each call scans household::FACTS() linearly. update_settings calls it once per body key in each
// of its two passes.
bool is_household_fact(const std::string& key) {
    for (const auto& f : household::FACTS())
        if (f.key == key) return true;
    return false;
}

// Every setting, key to value, with the AI switch on unless the user turned it off.
Json all_settings(db::Session& s) {
    Json data = Json::object();
    // Rows are read in id order. If two rows share a key, the later row overwrites the earlier one
    // in the object.
    auto st = s.prepare("SELECT \"key\", value FROM app_settings ORDER BY id");
    while (st.step()) data[st.col_text(0)] = st.col_json(1);
    // The default "true" is added only when no row has the key, so a stored "false" is kept.
    if (!data.contains("ai_enabled")) data["ai_enabled"] = "true";
    return data;
}

// A value as the settings store keeps it: texts as sent, numbers as their decimal text (a
// fraction part kept, 1500.0 stays 1500.0), true and false as True and False, null as empty text,
// lists and objects as their JSON text.
std::string stored_text(const Json& v, const std::string& key) {
    // Text, booleans and null return before check_storable runs, so only numbers, lists and
    // objects are checked. For example, true gives "True", 7 gives "7" through dump_json, and
    // [1,2] gives "[1,2]".
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return {};
    check_storable(v, key, false);  // an infinity would be stored as text no reader takes back
    if (v.is_number_float()) return python_float_text(v.get<double>());
    return dump_json(v);
}

Response list_settings(const Request&, db::Session& s) {
    return ok(all_settings(s));
}

Response update_settings(const Request& req, db::Session& s) {
    const Json body = req.json();
    // A body that is valid JSON but not an object, such as a list, is refused before anything is
    // written.
    if (!body.is_object()) return err("settings must be sent as an object of keys and values", 400);
    Json updated = Json::array();
    Json facts_sent = Json::array();
    // Both passes run inside one write, so the household facts and the ordinary keys are committed
    // together at the single commit below.
    s.begin_write();
    try {
        // The first pass handles only household facts. A null value clears the fact as nullopt,
        // text is passed as it is, and any other value is passed as its JSON text, with "settings"
        // as the source.
        for (const auto& [key, value] : body.items()) {
            if (!is_household_fact(key)) continue;
            std::optional<std::string> text;
            if (!value.is_null())
                text = value.is_string() ? value.get<std::string>() : dump_json(value);
            household::set_household_fact(s, key, text, "settings");
            facts_sent.push_back(key);
        }
    } catch (const household::FactError& e) {
        // A FactError rolls back the facts already set by this request and returns its message
        // with a 400. No ordinary key has been written yet, because that pass comes second.
        s.rollback();
        return err(e.what(), 400);
    }
    bool ai_sent = false;
    std::string ai_text;
    for (const auto& [key, value] : body.items()) {
        if (is_household_fact(key)) continue;
        bool dropped = false;
        // Keys in kNeverStored are skipped silently and never appear in the updated list.
        for (const char* never : kNeverStored) dropped = dropped || key == never;
        if (dropped) continue;
        // A failure thrown by stored_text through check_storable is not caught in this function.
        const std::string text = stored_text(value, key);
        db::put_setting(s, key, text);
        updated.push_back(key);
        if (key == "ai_enabled") {
            ai_sent = true;
            ai_text = text;
        }
    }
    s.commit();
    // The engine is started or stopped only after the commit. The text is compared without regard
    // to case: "FALSE" stops the engine, while any other text, including the empty text stored for
    // null, launches it.
    if (ai_sent) {
        if (to_lower(ai_text) == "false")
            engine::stop_ai_engine();
        else
            engine::launch_ai_engine();
    }
    // Fact keys are listed after the ordinary keys in the answer, in the order they were sent.
    for (const auto& key : facts_sent) updated.push_back(key);
    return ok({{"updated", updated}});
}

// The shape a debt takes in the bundle when the debts cannot be serialized: the row's own
// figures, nothing derived.
Json reduced_debt(const debt::DebtAccount& d) {
    // An empty optional becomes JSON null, so missing figures appear as null rather than being
    // left out.
    auto or_null = [](const auto& v) { return v ? Json(*v) : Json(); };
    // Figures the row does not carry are given fixed values: debt_type "credit", linked_txn_count
    // 0, and null for the linked and derived fields.
    return {{"id", d.id},
            {"name", d.name},
            {"begin_balance", or_null(d.begin_balance)},
            {"current_balance", or_null(d.current_balance)},
            {"interest_rate", or_null(d.interest_rate)},
            {"minimum_payment", or_null(d.minimum_payment)},
            {"due_day", or_null(d.due_day)},
            {"is_active", d.is_active},
            {"debt_type", "credit"},
            {"calculated_balance", nullptr},
            {"linked_account_id", nullptr},
            {"linked_account_name", nullptr},
            {"linked_txn_count", 0},
            {"start_date", nullptr},
            {"end_date", nullptr},
            {"credit_limit", nullptr},
            {"interest_rate_source", or_null(d.interest_rate_source)},
            {"minimum_payment_source", or_null(d.minimum_payment_source)},
            {"statement_as_of", nullptr},
            {"paid_off_at", nullptr}};
}

Json bundle_debts(db::Session& s) {
    // Debts are loaded outside the try, so a failure to load them is not turned into the reduced
    // shape.
    const std::vector<debt::DebtAccount> debts = debt::load_active_debts(s);
    Json out = Json::array();
    try {
        for (const auto& d : debts) out.push_back(debt::serialize_debt_account(d, &s));
        return out;
    } catch (const std::exception& e) {
        log().error(std::string("bootstrap: serialize_debt_account failed: ") + e.what(),
                    last_throw_trace());
    }
    // A failure on any debt discards the partly built list and rebuilds every debt in the reduced
    // shape. For example, if the second of three debts throws, all three come back reduced.
    out = Json::array();
    for (const auto& d : debts) out.push_back(reduced_debt(d));
    return out;
}

Json bundle_byb_items(db::Session& s) {
    auto st = s.prepare(
        "SELECT id, item_type, name, category, monthly_cost, replacing_name, replacing_amount "
        "FROM byb_items ORDER BY created_at, id");
    Json out = Json::array();
    while (st.step()) {
        // A null or empty replacing name makes replacing null. Otherwise replacing is an object
        // holding the name and the amount.
        const std::string replacing = st.is_null(5) ? std::string() : st.col_text(5);
        out.push_back({{"id", st.col_int(0)},
                       {"type", st.col_json(1)},
                       {"name", st.col_json(2)},
                       {"category", st.col_json(3)},
                       {"monthly", st.col_json(4)},
                       {"replacing", replacing.empty() ? Json()
                                                       : Json({{"name", replacing},
                                                               {"amount", st.col_json(6)}})}});
    }
    return out;
}

// A setting read as a number: `fallback` when absent or empty; text that is not a number throws.
double number_setting(const Json& settings, const char* key, double fallback) {
    auto it = settings.find(key);
    // A missing key, a non-text value or empty text gives the fallback, so an absent
    // monthly_budget gives 1500. Text such as "abc" makes number_from_text throw, and bootstrap
    // turns that into a 500.
    if (it == settings.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return fallback;
    return number_from_text(it->get_ref<const std::string&>(), key);
}

std::int64_t integer_setting(const Json& settings, const char* key) {
    auto it = settings.find(key);
    // This follows the same rules as number_setting, with 0 as the fixed fallback.
    if (it == settings.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return 0;
    return integer_from_text(it->get_ref<const std::string&>(), key);
}

std::string text_setting(const Json& settings, const char* key, const char* fallback) {
    auto it = settings.find(key);
    // An absent or null value gives the fallback. A value that is not text gives its JSON text.
    if (it == settings.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

Json bootstrap_body(db::Session& s) {
    const Json settings = all_settings(s);

    Json incomes = Json::array(), expenses = Json::array();
    for (const auto& item : budget::load_active_budget_items(s)) {
        const Json amount = item.amount ? Json(*item.amount) : Json();
        // Items whose type is neither income nor expense are left out of the bundle. A missing
        // amount becomes null, and an expense with no category is filed under "Other".
        if (item.type == "income")
            incomes.push_back({{"id", item.id}, {"name", item.name}, {"amount", amount}});
        else if (item.type == "expense")
            expenses.push_back({{"id", item.id},
                                {"name", item.name},
                                {"amount", amount},
                                {"cat", item.category.empty() ? "Other" : item.category}});
    }

    Json debts = bundle_debts(s);
    Json earned = Json::array();
    auto st = s.prepare("SELECT achievement_id FROM achievements ORDER BY id");
    while (st.step()) earned.push_back(st.col_json(0));
    Json byb_items = bundle_byb_items(s);

    const Json net_worth = {{"savings", number_setting(settings, "savings_balance", 0)},
                            {"investments", number_setting(settings, "investments_balance", 0)},
                            {"cash", number_setting(settings, "cash_balance", 0)},
                            {"homeValue", number_setting(settings, "home_value", 0)},
                            {"mortgage", number_setting(settings, "mortgage_balance", 0)},
                            {"retirement401k", number_setting(settings, "retirement_401k", 0)},
                            {"retirementIRA", number_setting(settings, "retirement_ira", 0)}};
    const Json prefs = {{"monthlyBudget", number_setting(settings, "monthly_budget", 1500)},
                        {"savingsPct", number_setting(settings, "savings_pct", 10)},
                        {"debtMethod", text_setting(settings, "debt_method", "avalanche")},
                        {"proactiveDial", text_setting(settings, "proactive_dial", "normal")},
                        {"dfmActive", settings.value("dfm_active", Json()) == "true"},
                        {"dfmSavingsCut", number_setting(settings, "dfm_savings_cut", 5)},
                        {"strategyStreak", integer_setting(settings, "strategy_streak")},
                        {"paymentStreak", integer_setting(settings, "payment_streak")}};

    // The raw settings object is included as well as the figures derived from it.
    Json body = {{"incomes", incomes},    {"expenses", expenses},
                 {"debts", debts},        {"earnedAchievements", earned},
                 {"bybItems", byb_items}, {"netWorth", net_worth},
                 {"prefs", prefs},        {"settings", settings}};

    // Each start of the page marks an opening of the application.
    try {
        // The session-start event is committed on its own. If it fails, a warning is logged and
        // the write is rolled back, and the bundle is still returned.
        historian::log_historian_event(s, historian::SESSION_START);
        s.commit();
    } catch (const std::exception& e) {
        log().warning(std::string("bootstrap: session_start log failed: ") + e.what());
        s.rollback();
    }
    return body;
}

Response bootstrap(const Request&, db::Session& s) {
    try {
        // Any failure while building the bundle becomes a 500 whose body carries the message and
        // the captured trace.
        return ok(bootstrap_body(s));
    } catch (const std::exception& e) {
        const std::string trace = last_throw_trace();
        log().error(std::string("bootstrap CRASHED: ") + e.what(), trace);
        return json_response(
            {{"error", "Bootstrap failed"}, {"detail", e.what()}, {"traceback", trace}}, 500);
    }
}

}  // namespace

void register_settings_routes(Router::Group g) {
    g.get("", list_settings);
    g.patch("", update_settings, kRequireJson);
    g.get("/bootstrap", bootstrap);
    g.post("/export-to-file", export_to_file);
    // The household routes are mounted on this same group, so they share the settings prefix.
    register_household_routes(g);
}

}  // namespace tillhaven::server
