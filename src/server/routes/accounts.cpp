// Accounts: create, edit, archive, the activity summary, the bank-anchored balance list and the
// recalculation of running balances from a stated balance.
#include "core/ledger/accounts.h"

#include <cmath>

#include "common/clock.h"
#include "common/dates.h"
#include "common/money.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/ledger/balances.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

using ledger::ACCOUNT_COLUMNS;

// Lists only active accounts with a short column set, ordered by sort_order, then name.
Response list_accounts(const Request&, db::Session& s) {
    auto st = s.prepare(
        "SELECT id, name, type, institution, currency FROM accounts WHERE is_active = 1 "
        "ORDER BY sort_order, name");
    Json data = Json::array();
    while (st.step())
        data.push_back({{"id", st.col_int(0)},
                        {"name", st.col_json(1)},
                        {"type", st.col_json(2)},
                        {"institution", st.col_json(3)},
                        {"currency", st.col_json(4)}});
    return ok(data);
}

Response create_account(const Request& req, db::Session& s) {
    // A malformed body is already an HttpError 400 here; a non-object body becomes {}, so its
    // missing name is refused.
    Json body = req.json();
    if (!body.is_object()) body = Json::object();
    const Json name_value = body.value("name", Json(""));
    // A name that is not text, such as 5, counts as empty and is refused.
    const std::string name = name_value.is_string() ? trim(name_value.get<std::string>()) : "";
    if (name.empty()) return err("name is required", 400);

    // Names are compared case-insensitively, so "Savings" finds an archived "savings"; with
    // duplicates the lowest id wins.
    auto find = s.prepare(
        "SELECT id, is_active FROM accounts WHERE lower(name) = lower(?) ORDER BY id LIMIT 1");
    find.bind(1, name);
    if (find.step()) {
        const std::int64_t id = find.col_int(0);
        // A NULL is_active counts as archived, so that account is revived.
        const bool active = !find.is_null(1) && find.col_int(1) != 0;
        // The lookup is reset before the updates run on the same session.
        find.reset();
        // Only a clash with an active account is refused. An archived one is revived under its own
        // id and keeps its stored name spelling, sort order and currency.
        if (active) return err("Account \"" + name + "\" already exists", 400);
        auto revive = s.prepare("UPDATE accounts SET is_active = 1 WHERE id = ?");
        revive.bind(1, id);
        revive.run();
        if (body.contains("type")) {
            auto st = s.prepare("UPDATE accounts SET type = ? WHERE id = ?");
            st.bind_json(1, body["type"]).bind(2, id);
            st.run();
        }
        if (body.contains("institution")) {
            auto st = s.prepare("UPDATE accounts SET institution = ? WHERE id = ?");
            st.bind_json(1, body["institution"]).bind(2, id);
            st.run();
        }
        s.commit();
        // A revival answers 200, and a new insert answers 201.
        return ok(*ledger::load_account(s, id), 200);
    }
    find.reset();
    const Json sort_order = body.value("sort_order", Json(0));
    check_storable(sort_order, "sort_order", true);
    auto insert = s.prepare(
        "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, is_active, "
        "created_at, minimum_balance) VALUES (?, ?, ?, 'USD', 0.0, ?, 1, ?, 0.0)");
    // A new account defaults to type "checking" and institution "", with currency fixed to USD and
    // both balance and minimum_balance at 0.
    insert.bind(1, name)
        .bind_json(2, body.value("type", Json("checking")))
        .bind_json(3, body.value("institution", Json("")))
        .bind_json(4, sort_order)
        .bind(5, clock::db_now());
    insert.run();
    // The row id is read before the commit.
    std::int64_t id = s.last_insert_rowid();
    s.commit();
    return ok(*ledger::load_account(s, id), 201);
}

Response update_account(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("account_id");
    Json body = req.json();
    // The body is parsed before the existence check, so a malformed body gets 400 even for a
    // missing account.
    if (!ledger::load_account(s, id)) return err("Account not found", 404);
    if (!body.is_object()) body = Json::object();
    // Each key sent is its own UPDATE, and all of them are committed together at the end.
    auto set = [&](const char* sql, const Json& value) {
        auto st = s.prepare(sql);
        st.bind_json(1, value).bind(2, id);
        st.run();
    };
    if (body.contains("name") && body["name"].is_string()) {
        std::string name = trim(body["name"].get<std::string>());
        // A blank or non-text name leaves the stored name unchanged.
        if (!name.empty()) set("UPDATE accounts SET name = ? WHERE id = ?", name);
    }
    if (body.contains("type")) set("UPDATE accounts SET type = ? WHERE id = ?", body["type"]);
    if (body.contains("institution"))
        set("UPDATE accounts SET institution = ? WHERE id = ?", body["institution"]);
    if (body.contains("currency"))
        set("UPDATE accounts SET currency = ? WHERE id = ?", body["currency"]);
    if (body.contains("sort_order"))
        set("UPDATE accounts SET sort_order = ? WHERE id = ?",
            integer_value(body["sort_order"], "sort_order"));
    if (body.contains("minimum_balance")) {
        const Json& v = body["minimum_balance"];
        // A null or "" minimum is stored as 0, and other values go through number_value, which can
        // throw.
        const bool zero = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
        set("UPDATE accounts SET minimum_balance = ? WHERE id = ?",
            zero ? 0.0 : number_value(v, "minimum_balance"));
    }
    s.commit();
    return ok(*ledger::load_account(s, id));
}

Response archive_account(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("account_id");
    if (!ledger::load_account(s, id)) return err("Account not found", 404);
    auto st = s.prepare("UPDATE accounts SET is_active = 0 WHERE id = ?");
    st.bind(1, id);
    st.run();
    // Archiving only clears is_active; the account's transactions stay attached and are counted
    // for the answer.
    auto count = s.prepare("SELECT count(*) FROM transactions WHERE account_id = ?");
    count.bind(1, id);
    // count(*) always yields one row, so the result of step is not checked.
    count.step();
    std::int64_t kept = count.col_int(0);
    count.reset();
    s.commit();
    return ok({{"archived", id}, {"transactions_preserved", kept}});
}

// A stored date as the API shows it; a malformed stored date is a failure of that account.
Json checked_date(const std::optional<std::string>& text) {
    // An account without transactions has no dates and shows null.
    if (!text) return nullptr;
    if (!parse_iso_date(*text)) throw std::runtime_error("malformed stored date: " + *text);
    return *text;
}

Response account_summary(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("account_id");
    auto account = s.prepare("SELECT name, type, institution FROM accounts WHERE id = ?");
    account.bind(1, id);
    if (!account.step()) return err("Account not found", 404);
    ledger::Activity a = ledger::load_activity(s, id);
    Json data = Json::object();
    data["id"] = id;
    data["name"] = account.col_json(0);
    // Type and institution are shown only for an account with transactions, and a NULL institution
    // is shown as "".
    if (a.count > 0) {
        data["type"] = account.col_json(1);
        data["institution"] = account.is_null(2) ? std::string() : account.col_text(2);
    }
    // Credits 1200.50 and debits 300.25 give a balance of 900.25.
    data["balance"] = round_to(a.credits - a.debits, 2);
    data["transaction_count"] = a.count;
    data["first_date"] = checked_date(a.first_date);
    data["last_date"] = checked_date(a.last_date);
    data["total_credits"] = round_to(a.credits, 2);
    data["total_debits"] = round_to(a.debits, 2);
    return ok(data);
}

// The latest day's rows that carry a bank balance: the only rows the anchor can come from.
Json balance_element(db::Session& s, const db::Statement& account, const ledger::Activity& a) {
    Json j = ledger::serialize_account(account);
    const std::int64_t id = j["id"].get<std::int64_t>();
    auto rows = ledger::load_anchor_day_rows(s, id);
    // The anchor row comes from the latest day's rows; an unordered chain is reported as
    // "bank_unordered".
    ledger::BankAnchor anchor = ledger::_resolve_bank_anchor(rows);
    const double net = round_to(a.credits - a.debits, 2);
    if (anchor.index) {
        const auto& row = rows[*anchor.index];
        if (!parse_iso_date(row.date))
            throw std::runtime_error("malformed stored date: " + row.date);
        j["balance"] = round_to(*row.running_balance, 2);
        j["balance_basis"] = anchor.chain_ok ? "bank" : "bank_unordered";
        j["balance_as_of"] = row.date;
    } else {
        j["balance"] = net;
        j["balance_basis"] = "activity";
        j["balance_as_of"] = nullptr;
    }
    j["activity_net"] = net;
    j["transaction_count"] = a.count;
    j["last_date"] = checked_date(a.last_date);
    j["total_credits"] = round_to(a.credits, 2);
    j["total_debits"] = round_to(a.debits, 2);
    return j;
}

Response accounts_with_balances(const Request&, db::Session& s) {
    try {
        // Archiving lasts only for accounts without transactions: the rest come back here.
        s.prepare(
             "UPDATE accounts SET is_active = 1 WHERE is_active = 0 AND EXISTS "
             "(SELECT 1 FROM transactions t WHERE t.account_id = accounts.id)")
            .run();
        s.commit();
        auto st = s.prepare(std::string("SELECT ") + ACCOUNT_COLUMNS +
                            " FROM accounts WHERE is_active = 1 ORDER BY sort_order, name");
        // Activity is loaded once for all accounts instead of one query per account.
        const auto activity = ledger::activity_by_account(s);
        // Accounts with no transactions use this default, empty activity.
        const ledger::Activity none;
        Json data = Json::array();
        while (st.step()) {
            // A failure for one account, such as a malformed stored date, becomes an error element
            // with zero balance, and the rest of the list is still answered.
            try {
                auto it = activity.find(st.col_int(0));
                data.push_back(balance_element(s, st, it == activity.end() ? none : it->second));
            } catch (const std::exception& e) {
                data.push_back({{"id", st.col_int(0)},
                                {"name", st.col_json(1)},
                                {"error", e.what()},
                                {"balance", 0},
                                {"transaction_count", 0}});
            }
        }
        return ok(data);
    } catch (const std::exception& e) {
        // Any other failure still answers 200 with empty data, adding the error and up to 500
        // characters of trace at the top level.
        return ok(Json::array(), 200,
                  {{"error", e.what()}, {"trace", last_throw_trace().substr(0, 500)}});
    }
}

Response recalculate_balances(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("account_id");
    // The body is read leniently: any media type, and text that does not parse counts as {}; a
    // body nested too deep is still a 400.
    Json body = req.json_if_parses().value_or(Json::object());
    if (!body.is_object()) body = Json::object();
    // A missing anchor_balance is 0, and a present one that is not a number throws in
    // number_value.
    const double anchor_balance = body.contains("anchor_balance")
                                      ? number_value(body["anchor_balance"], "anchor_balance")
                                      : 0.0;
    // The anchor date defaults to today, and a null or "" anchor_date keeps that default.
    std::string anchor_date = format_iso_date(today());
    if (body.contains("anchor_date") && !body["anchor_date"].is_null() &&
        body["anchor_date"] != "") {
        const Json& v = body["anchor_date"];
        auto d = v.is_string() ? parse_iso_date(v.get<std::string>()) : std::nullopt;
        // A non-text or unparsable date is a 400, and an accepted one is stored in its normalised
        // form.
        if (!d) return err("Invalid anchor_date — use YYYY-MM-DD format", 400);
        anchor_date = format_iso_date(*d);
    }
    // Any direction other than "forward" is backward; it changes only which end is reported.
    const bool forward = body.value("direction", Json("backward")) == "forward";

    auto rows = ledger::load_balance_rows(s, id);
    // With no rows nothing is written, and final_balance echoes the anchor balance unrounded.
    if (rows.empty())
        return ok({{"updated", 0}, {"anchor_txn_id", nullptr}, {"final_balance", anchor_balance}});
    auto result = ledger::recalculate_running_balances(rows, anchor_balance, anchor_date);
    // Finite amounts can still add up past the largest double; such a ledger is not stored.
    for (double b : result.balances)
        if (!std::isfinite(b))
            return err("running balances would exceed the range of numbers", 400);
    auto st = s.prepare("UPDATE transactions SET running_balance = ? WHERE id = ?");
    // One prepared statement is rebound for each row; the balances line up with the rows by index.
    for (size_t i = 0; i < rows.size(); ++i) {
        st.bind(1, result.balances[i]).bind(2, rows[i].id);
        st.run();
        st.reset();
    }
    s.commit();
    // Forward reports the last running balance and backward the first; the anchor row's id comes
    // from the recalculation.
    const double final_balance = forward ? result.balances.back() : result.balances.front();
    return ok({{"updated", rows.size()},
               {"anchor_txn_id", rows[result.anchor_index].id},
               {"final_balance", round_to(final_balance, 2)}});
}

}  // namespace

// Paths are relative to the group's prefix, and "" is the prefix itself. Only create and update
// require a JSON media type, while recalculation reads its body leniently.
void register_accounts_routes(Router::Group g) {
    g.get("", list_accounts);
    g.post("", create_account, kRequireJson);
    g.get("/with-balances", accounts_with_balances);
    g.patch("/<int:account_id>", update_account, kRequireJson);
    g.del("/<int:account_id>", archive_account);
    g.get("/<int:account_id>/summary", account_summary);
    g.post("/<int:account_id>/recalculate-balances", recalculate_balances);
}

}  // namespace tillhaven::server
