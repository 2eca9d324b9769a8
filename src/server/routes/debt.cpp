// Debts: record, edit, hide and delete for good; the monthly balance history.
#include "core/debt/debts.h"

#include <cmath>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/text.h"
#include "core/debt/history.h"
#include "core/ledger/accounts.h"
#include "server/backup.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

using debt::DebtAccount;

// One message shared by update, hide and permanent delete when the debt id names no row.
constexpr const char* NOT_FOUND = "Not found";

// The debt as the request left it, read inside its own transaction before the commit (so a
// concurrent delete cannot take it away in between).
Json serialized(db::Session& s, std::int64_t id) {
    // value() throws std::bad_optional_access when there is no row. Each caller has just inserted
    // or loaded this id in the same transaction.
    return debt::serialize_debt_account(debt::load_debt(s, id).value(), &s);
}

// A value as it is quoted in the log: texts quoted with their control characters escaped, so a
// request cannot write lines of its own into the log.
std::string quoted(const Json& v) {
    // Non-text values are dumped as JSON without quotes. For text, a'b plus a newline becomes
    // 'a\'b\n', and byte 0x1b becomes \x1b. Bytes from 0x80 up pass through unchanged, so UTF-8
    // text stays readable.
    if (!v.is_string()) return dump_json(v);
    std::string out = "'";
    for (unsigned char c : v.get_ref<const std::string&>()) {
        if (c == '\\' || c == '\'') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c < 0x20 || c == 0x7f) {
            out.append(strfmt("\\x%02x", c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('\'');
    return out;
}

Response list_debts(const Request&, db::Session& s) {
    Json data = Json::array();
    for (const DebtAccount& d : debt::load_active_debts(s))
        data.push_back(debt::serialize_debt_account(d, &s));
    return ok(data);
}

// An ISO date from a create body: absent, empty or unparseable leaves the column null.
std::optional<std::string> create_date(const Json& body, const char* key) {
    // A number or any other non-text value also leaves the column null. A parsed date is
    // re-formatted, so the stored text is always the canonical ISO form.
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    auto d = parse_iso_date(it->get_ref<const std::string&>());
    return d ? std::optional(format_iso_date(*d)) : std::nullopt;
}

// The source recorded for a figure set on create: only a figure that was sent and entered has one.
std::optional<std::string> create_source(const Json& body, const char* key,
                                         const std::optional<double>& figure,
                                         const char* source_key) {
    // Both conditions are needed: the key must be present and its figure must have a value.
    if (!body.contains(key) || !figure) return std::nullopt;
    return debt::_figure_source(body, source_key);
}

Response create_debt(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    // The name must be text whose trimmed form is non-empty. The untrimmed name is stored on the
    // debt, while the linked account uses the trimmed one: "  Visa " is stored as is but links to
    // account "Visa".
    const Json name_value = body.value("name", Json());
    if (!name_value.is_string() || trim(name_value.get_ref<const std::string&>()).empty())
        return err("name is required", 400);
    const std::string& name = name_value.get_ref<const std::string&>();
    const auto begin_balance = debt::_debt_figure(body, "begin_balance");
    const auto current_balance = debt::_debt_figure(body, "current_balance");
    const auto rate = debt::_debt_figure(body, "interest_rate");
    const auto minimum = debt::_debt_figure(body, "minimum_payment");
    const Json due_day = body.value("due_day", Json());
    // debt_type defaults to "credit" when absent. due_day is checked as numeric, debt_type as
    // non-numeric.
    const Json debt_type = body.value("debt_type", Json("credit"));
    check_storable(due_day, "due_day", true);
    check_storable(debt_type, "debt_type", false);

    // is_active = 1 and sort_order = 0 are fixed in the SQL. The twelve placeholders are bound in
    // column order below.
    auto insert = s.prepare(
        "INSERT INTO debt_accounts (name, begin_balance, current_balance, start_date, "
        "interest_rate, minimum_payment, due_day, is_active, sort_order, created_at, "
        "interest_rate_source, minimum_payment_source, debt_type, end_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 1, 0, ?, ?, ?, ?, ?)");
    insert.bind(1, name).bind(2, begin_balance).bind(3, current_balance);
    insert.bind(4, create_date(body, "start_date")).bind(5, rate).bind(6, minimum);
    insert.bind_json(7, due_day).bind(8, clock::db_now());
    insert.bind(9, create_source(body, "interest_rate", rate, "interest_rate_source"));
    insert.bind(10, create_source(body, "minimum_payment", minimum, "minimum_payment_source"));
    insert.bind_json(11, debt_type).bind(12, create_date(body, "end_date"));
    insert.run();
    const std::int64_t id = s.last_insert_rowid();

    // The debt's own bank activity is imported into the account of the same name.
    const std::string account_name = trim(name);
    std::int64_t account_id = 0;
    // When several accounts share the name, the lowest id wins. The statement is reset in both
    // branches before any further statement runs on the session.
    auto find = s.prepare("SELECT id FROM accounts WHERE name = ? ORDER BY id LIMIT 1");
    find.bind(1, account_name);
    if (find.step()) {
        account_id = find.col_int(0);
        find.reset();
    } else {
        find.reset();
        // A missing account is created with type "credit" whatever debt_type was sent.
        account_id = ledger::insert_account(s, account_name, "credit");
    }
    auto link = s.prepare("UPDATE debt_accounts SET linked_account_id = ? WHERE id = ?");
    link.bind(1, account_id).bind(2, id);
    link.run();
    Json answer = serialized(s, id);
    s.commit();
    return ok(answer, 201);
}

Response update_debt(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("debt_id");
    const Json body = req.json_object();
    // The write lock is taken before the load, so the existence check and every update below fall
    // in one transaction.
    s.begin_write();
    const auto found = debt::load_debt(s, id);
    if (!found) return err(NOT_FOUND, 404);
    const DebtAccount& old = *found;
    // An explicit null name is refused. A non-null name still goes through check_storable in the
    // loop below.
    if (body.contains("name") && body["name"].is_null()) return err("name is required", 400);

    // Column names below are fixed texts of this file, never taken from the request.
    auto set = [&](const std::string& column, const auto& value) {
        // column is only ever one of this function's literal keys. Json values are bound with
        // bind_json, and optional figures and texts with bind.
        auto st = s.prepare("UPDATE debt_accounts SET " + column + " = ? WHERE id = ?");
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Json>)
            st.bind_json(1, value);
        else
            st.bind(1, value);
        st.bind(2, id);
        st.run();
    };

    struct Figure {
        const char* key;
        std::optional<double> old_value;
        const char* source_key;  // nullptr: the figure has no source
    };
    for (const Figure& f :
         {Figure{"current_balance", old.current_balance, nullptr},
          Figure{"interest_rate", old.interest_rate, "interest_rate_source"},
          Figure{"minimum_payment", old.minimum_payment, "minimum_payment_source"}}) {
        // An absent key leaves its column untouched. A present key is always written, even when
        // the value is unchanged.
        if (!body.contains(f.key)) continue;
        const std::optional<double> value = debt::_debt_figure(body, f.key);
        set(f.key, value);
        // A resave of the same figure keeps its source (a statement's stays a statement's).
        if (f.source_key && debt::_figure_changed(f.old_value, value))
            set(f.source_key,
                value ? std::optional(debt::_figure_source(body, f.source_key)) : std::nullopt);
    }

    for (const auto& [key, numeric] :
         {std::pair{"name", false}, std::pair{"due_day", true},
          std::pair{"linked_account_id", true}, std::pair{"credit_limit", true},
          std::pair{"debt_type", false}}) {
        // Each pair's flag says whether check_storable treats the value as numeric.
        if (!body.contains(key)) continue;
        check_storable(body[key], key, numeric);
        set(key, body[key]);
    }

    for (const char* key : {"start_date", "end_date", "paid_off_at"}) {
        if (!body.contains(key)) continue;
        const Json& v = body[key];
        // A falsy value clears the date column.
        if (!truthy(v)) {
            set(key, Json());
            continue;
        }
        auto d = v.is_string() ? parse_iso_date(v.get_ref<const std::string&>()) : std::nullopt;
        // An unparseable or non-text date is only logged, through quoted, and skipped. The rest of
        // the patch is still applied and committed.
        if (!d) {
            get_logger("tillhaven")
                .warning(strfmt("debt PATCH: invalid %s %s ignored", key, quoted(v).c_str()));
            continue;
        }
        // paid_off_at is stored as a database datetime at midnight of that day; the other two are
        // stored as ISO dates.
        if (std::string_view(key) == "paid_off_at")
            set(key, format_db_datetime({d->year, d->month, d->day, 0, 0, 0, 0}));
        else
            set(key, format_iso_date(*d));
    }
    Json answer = serialized(s, id);
    s.commit();
    return ok(answer);
}

Response hide_debt(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("debt_id");
    s.begin_write();
    if (!debt::load_debt(s, id)) return err(NOT_FOUND, 404);
    // Hiding only clears is_active: the row, its history and its ledger stay. The answer uses the
    // same "deleted" key as a permanent delete.
    auto st = s.prepare("UPDATE debt_accounts SET is_active = 0 WHERE id = ?");
    st.bind(1, id);
    st.run();
    s.commit();
    return ok({{"deleted", id}});
}

Response delete_debt_permanently(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("debt_id");
    // The write lock first: a change committed between the copy and the delete would be lost
    // with the debt without being in the copy. The copy still reads meanwhile.
    s.begin_write();
    // The existence check comes first, so a missing debt costs no backup.
    if (!debt::load_debt(s, id)) return err(NOT_FOUND, 404);
    std::string backup;
    try {
        // The backup file name carries the debt id. Only the file name, not its directory, is
        // returned.
        backup = make_backup(s, strfmt("tillhaven_backup_pre-delete-debt-%lld_",
                                       static_cast<long long>(id)))
                     .filename()
                     .string();
    } catch (const std::exception& e) {
        return err(
            std::string("Could not create a safety backup, aborting (nothing was deleted): ") +
                e.what(),
            500);
    }
    const auto removed = debt::delete_debt_permanently(s, id);
    // delete_debt_permanently can still report no row, and that is answered as not found.
    if (!removed) return err(NOT_FOUND, 404);
    s.commit();
    return ok({{"deleted", id},
               {"backup", backup},
               {"balance_history", removed->balance_history},
               {"ledger_entries", removed->ledger_entries},
               {"checking_links", removed->checking_links},
               {"recurring_payments", removed->recurring_payments},
               {"historian_unlinked", removed->historian_unlinked}});
}

Response save_history(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const Json month = body.value("month", Json());
    const Json snapshots = body.value("snapshots", Json());
    // month must be non-empty text but is not checked as a date. snapshots must be a non-empty
    // array.
    if (!month.is_string() || month.get_ref<const std::string&>().empty() ||
        !snapshots.is_array() || snapshots.empty())
        return err("month and snapshots required", 400);
    for (const Json& snap : snapshots) {
        // A bad snapshot throws partway through the loop. The earlier snapshots were saved in the
        // session but never committed.
        if (!snap.is_object()) throw std::invalid_argument("a snapshot is not an object");
        debt::HistorySnapshot h;
        const Json debt_id = snap.value("debt_id", Json(0));
        // A whole float such as 3.0 is accepted as 3, while 3.5 is refused.
        if (debt_id.is_number_float() && std::trunc(debt_id.get<double>()) != debt_id.get<double>())
            throw std::invalid_argument("debt_id is not a whole number");
        h.debt_id = integer_value(debt_id, "debt_id");
        // A missing or zero debt_id is skipped silently. "saved" still counts it: three snapshots,
        // one with debt_id 0, answer saved 3 but store 2.
        if (h.debt_id == 0) continue;
        h.month = month.get<std::string>();
        h.balance = number_value(snap.value("balance", Json(0)), "balance");
        h.payment = number_value(snap.value("payment", Json(0)), "payment");
        h.min_payment = number_value(snap.value("min_payment", Json(0)), "min_payment");
        // apr is stored as raw JSON, null by default. The two presence flags let an explicit null
        // be told apart from an absent member.
        h.apr = snap.value("apr", Json());
        h.has_interest_charged = snap.contains("interest_charged");
        if (h.has_interest_charged) h.interest_charged = snap["interest_charged"];
        h.has_statement_period_end = snap.contains("statement_period_end");
        if (h.has_statement_period_end) h.statement_period_end = snap["statement_period_end"];
        debt::save_history_snapshot(s, h);
    }
    s.commit();
    return ok({{"saved", snapshots.size()}});
}

Response all_history(const Request&, db::Session& s) {
    return ok(debt::load_all_history(s));
}

Response one_history(const Request& req, db::Session& s) {
    return ok(debt::load_history(s, req.int_param("debt_id")));
}

}  // namespace

// save_history is the only POST here registered without kRequireJson. The decision routes are
// added to this same group.
void register_debt_routes(Router::Group g) {
    g.get("", list_debts);
    g.post("", create_debt, kRequireJson);
    g.patch("/<int:debt_id>", update_debt, kRequireJson);
    g.del("/<int:debt_id>", hide_debt);
    g.del("/<int:debt_id>/permanent", delete_debt_permanently);
    g.post("/history", save_history);
    g.get("/history/all", all_history);
    g.get("/history/<int:debt_id>", one_history);
    register_decision_routes(g);
}

}  // namespace tillhaven::server
