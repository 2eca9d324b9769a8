// Transactions: the filtered, paged list, one-row create/edit/delete, delete-all behind a safety
// backup, and bulk clearing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "common/clock.h"
#include "common/dates.h"
#include "common/text.h"
#include "core/ledger/transactions.h"
#include "server/backup.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

using ledger::TRANSACTION_COLUMNS;

// The debt ledger entry linked to each listed row, read with the row itself.
constexpr const char* kLinkedEntry =
    "(SELECT l.debt_ledger_entry_id FROM checking_transaction_links l "
    "WHERE l.checking_transaction_id = t.id ORDER BY l.id LIMIT 1)";
constexpr const char* kJoins =
    "LEFT JOIN accounts a ON a.id = t.account_id LEFT JOIN categories c ON c.id = t.category_id";

// An ISO date from a request value; anything else throws (a 500 where the route does not guard).
std::string iso_date(const Json& v) {
    if (!v.is_string()) throw std::invalid_argument("expected an ISO date, got " + v.dump());
    auto d = parse_iso_date(v.get_ref<const std::string&>());
    if (!d) throw std::invalid_argument("invalid ISO date: " + v.get<std::string>());
    return format_iso_date(*d);
}

std::string iso_date_text(const std::string& text) {
    return iso_date(Json(text));
}

const std::string& category_name(const Json& v) {
    if (!v.is_string()) throw std::invalid_argument("category must be a name, got " + v.dump());
    return v.get_ref<const std::string&>();
}

bool blank(const Json* v) {
    return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

const Json* member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::int64_t query_int_or(const Request& req, const char* name, std::int64_t fallback) {
    if (!req.has_query(name)) return fallback;
    const std::string text = req.query(name);
    try {
        return integer_from_text(text);
    } catch (const NumberRangeError&) {
        // A whole number beyond 64 bits: the nearest one that is not, so that a page far past
        // the end is still empty rather than the first.
        return trim(text).starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max();
    } catch (const std::invalid_argument&) {
        return fallback;
    }
}

// Where page `page` of `per_page` rows starts: (page - 1) × per_page, or 0 when that is negative.
// Both numbers come from the query string, so the product saturates rather than overflow.
std::int64_t page_offset(std::int64_t page, std::int64_t per_page) {
    std::int64_t before = 0, offset = 0;
    // page = INT64_MIN: page - 1 is further below zero than any int64, so only a negative
    // per_page turns it into an offset, and then one past every row.
    if (__builtin_sub_overflow(page, 1, &before)) return per_page < 0 ? INT64_MAX : 0;
    if (__builtin_mul_overflow(before, per_page, &offset))
        return (before < 0) == (per_page < 0) ? INT64_MAX : 0;
    return std::max<std::int64_t>(0, offset);
}

Response list_transactions(const Request& req, db::Session& s) {
    // The filter clauses are fixed texts; only their values come from the request, as parameters.
    std::string where;
    std::vector<Json> values;
    auto add = [&](const char* clause, Json value) {
        where += where.empty() ? " WHERE " : " AND ";
        where += clause;
        values.push_back(std::move(value));
    };
    auto present = [&](const char* name) {
        return req.has_query(name) && !req.query(name).empty();
    };
    if (present("account_id"))
        add("account_id = ?", integer_from_text(req.query("account_id"), "account_id"));
    if (present("category"))
        add("category_id IN (SELECT id FROM categories WHERE name = ?)", req.query("category"));
    if (present("type")) add("type = ?", req.query("type"));
    if (present("from_date")) add("date >= ?", iso_date_text(req.query("from_date")));
    if (present("to_date")) add("date <= ?", iso_date_text(req.query("to_date")));
    if (req.has_query("cleared")) add("cleared = ?", req.query("cleared") == "true");
    if (present("search")) {
        std::string pattern = req.query("search");
        pattern.insert(pattern.begin(), '%');
        pattern.push_back('%');
        add("description LIKE ?", pattern);
    }
    const std::int64_t page = query_int_or(req, "page", 1);
    const std::int64_t per_page = query_int_or(req, "per_page", 100);

    auto bind_filters = [&](db::Statement& st) {
        for (size_t i = 0; i < values.size(); ++i) st.bind_json(static_cast<int>(i) + 1, values[i]);
    };
    // A negative per_page means no limit (as SQLite reads a negative LIMIT).
    const std::int64_t offset = page_offset(page, per_page);
    // One pass reads the sort key of every matching row (from a covering index where the filters
    // allow it) and gives both the total and the page, which is picked here. SQLite's OFFSET
    // would sort every row up to the page and skip them: on 100,000 rows the last page cost five
    // times the first. Here every page costs about what the first one does.
    std::vector<std::pair<std::string, std::int64_t>> keys;  // (date, id)
    {
        auto st = s.prepare("SELECT date, id FROM transactions" + where);
        bind_filters(st);
        while (st.step())
            keys.emplace_back(st.is_null(0) ? std::string() : st.col_text(0), st.col_int(1));
    }
    const auto total = static_cast<std::int64_t>(keys.size());
    const std::int64_t first = std::min(offset, total);
    const std::int64_t count = per_page < 0 ? total - first : std::min(per_page, total - first);
    const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + static_cast<std::ptrdiff_t>(count);
    // Newest first, the higher id first on the same date: the rows before the page are only
    // separated from it, never sorted.
    if (count > 0) {
        std::nth_element(keys.begin(), begin, keys.end(), std::greater<>());
        std::partial_sort(begin, end, keys.end(), std::greater<>());
    }
    Json data = Json::array();
    auto row = s.prepare(std::string("SELECT ") + TRANSACTION_COLUMNS + ", " + kLinkedEntry +
                         " FROM transactions t " + kJoins + " WHERE t.id = ?");
    for (auto it = begin; it != end; ++it) {
        row.bind(1, it->second);
        if (row.step()) data.push_back(ledger::serialize_transaction(row));
        row.reset();
    }
    return ok(data, 200, {{"total", total}, {"page", page}, {"per_page", per_page}});
}

Response create_transaction(const Request& req, db::Session& s) {
    Json body = req.json();
    for (const char* key : {"date", "account_id", "description", "amount"})
        if (blank(member(body, key))) return err(std::string(key) + " is required", 400);

    Json row = Json::object();
    try {
        row["date"] = iso_date(body["date"]);
        row["account_id"] = integer_value(body["account_id"]);
        // number_value refuses infinities too (as an invalid_argument): they would poison
        // every sum the amount enters.
        row["amount"] = std::fabs(number_value(body["amount"]));
    } catch (const std::invalid_argument&) {
        return err("date, account_id, and amount must be valid", 400);
    }
    row["description"] = body["description"];
    row["type"] = body.value("type", Json("debit"));

    std::string category = body.contains("category") ? category_name(body["category"]) : "Other";
    auto category_id = ledger::find_category(s, category);
    if (!category_id) category_id = ledger::find_category(s, "other");
    row["category_id"] = category_id ? Json(*category_id) : Json(nullptr);

    row["cleared"] = body.contains("cleared") && truthy(body["cleared"]);
    row["memo"] = body.value("memo", Json(nullptr));
    row["merchant"] = body.value("merchant", Json(""));
    const Json* posted = member(body, "posted_date");
    row["posted_date"] = blank(posted) ? Json(nullptr) : Json(iso_date(*posted));
    row["running_balance"] = body.value("running_balance", Json(nullptr));
    row["mcc"] = body.value("mcc", Json(""));
    row["card_last4"] = body.value("card_last4", Json(""));
    row["source"] = body.value("source", Json("manual"));

    std::int64_t id = ledger::insert_transaction(s, row);
    s.commit();
    return ok(*ledger::load_transaction(s, id), 201);
}

Response update_transaction(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("txn_id");
    Json body = req.json();
    if (!ledger::load_transaction(s, id)) return err("Transaction not found", 404);
    if (!body.is_object()) body = Json::object();

    auto set = [&](const char* sql, const Json& value) {
        auto st = s.prepare(sql);
        st.bind_json(1, value).bind(2, id);
        st.run();
    };
    if (body.contains("cleared"))
        set("UPDATE transactions SET cleared = ? WHERE id = ?", truthy(body["cleared"]));
    if (body.contains("category")) {
        const std::string& name = category_name(body["category"]);
        auto category_id = ledger::find_category(s, name);
        if (!category_id) category_id = ledger::create_category(s, name);
        set("UPDATE transactions SET category_id = ? WHERE id = ?", *category_id);
    }
    if (body.contains("description"))
        set("UPDATE transactions SET description = ? WHERE id = ?", body["description"]);
    if (body.contains("amount"))
        set("UPDATE transactions SET amount = ? WHERE id = ?",
            std::fabs(number_value(body["amount"], "amount")));
    if (body.contains("memo")) set("UPDATE transactions SET memo = ? WHERE id = ?", body["memo"]);
    if (body.contains("check_number"))
        set("UPDATE transactions SET check_number = ? WHERE id = ?", body["check_number"]);
    if (body.contains("date"))
        set("UPDATE transactions SET date = ? WHERE id = ?", iso_date(body["date"]));
    if (body.contains("type") && (body["type"] == "debit" || body["type"] == "credit"))
        set("UPDATE transactions SET type = ? WHERE id = ?", body["type"]);
    if (body.contains("account_id"))
        set("UPDATE transactions SET account_id = ? WHERE id = ?",
            integer_value(body["account_id"], "account_id"));
    if (body.contains("merchant"))
        set("UPDATE transactions SET merchant = ? WHERE id = ?", body["merchant"]);
    s.commit();
    return ok(*ledger::load_transaction(s, id));
}

Response delete_transaction(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("txn_id");
    // The write lock before the link is looked up: a link made between the look-up and the delete
    // would be left naming a transaction that is gone.
    s.begin_write();
    if (!ledger::load_transaction(s, id)) return err("Transaction not found", 404);
    ledger::unlink_debt_entry(s, id);
    auto st = s.prepare("DELETE FROM transactions WHERE id = ?");
    st.bind(1, id);
    st.run();
    s.commit();
    return ok({{"deleted", id}});
}

Response delete_all_transactions(const Request&, db::Session& s) {
    std::string filename;
    // The write lock first: a transaction committed between the copy and the delete would be
    // deleted without being in the copy. Readers (the copy among them) still read meanwhile.
    s.begin_write();
    try {
        filename = make_backup(s, "tillhaven_backup_pre-delete-all_").filename().string();
    } catch (const std::exception& e) {
        return err(
            std::string("Could not create a safety backup, aborting (nothing was deleted): ") +
                e.what(),
            500);
    }
    std::int64_t count = 0;
    {
        auto st = s.prepare("SELECT count(*) FROM transactions");
        st.step();
        count = st.col_int(0);
    }
    auto unlink = s.prepare(
        "UPDATE debt_ledger_entries SET linked_checking_transaction_id = NULL, updated_at = ? "
        "WHERE linked_checking_transaction_id IS NOT NULL");
    unlink.bind(1, clock::db_now());
    unlink.run();
    s.prepare("DELETE FROM checking_transaction_links").run();
    s.prepare("DELETE FROM transactions").run();
    s.commit();
    return ok({{"deleted", count}, {"backup_filename", filename}});
}

Response bulk_clear(const Request& req, db::Session& s) {
    Json body = req.json();
    const Json* ids = member(body, "ids");
    const bool cleared =
        body.is_object() && body.contains("cleared") ? truthy(body["cleared"]) : true;
    const std::set<std::int64_t> found =
        ids ? ledger::existing_transaction_ids(s, *ids) : std::set<std::int64_t>{};
    auto update = s.prepare("UPDATE transactions SET cleared = ? WHERE id = ?");
    for (std::int64_t id : found) {
        update.bind(1, cleared).bind(2, id);
        update.run();
        update.reset();
    }
    s.commit();
    return ok({{"updated", found.size()}});
}

}  // namespace

void register_transactions_routes(Router::Group g) {
    g.get("", list_transactions);
    register_lesson_route(g);
    g.post("", create_transaction, kRequireJson);
    g.post("/bulk-clear", bulk_clear, kRequireJson);
    g.patch("/<int:txn_id>", update_transaction, kRequireJson);
    g.del("/<int:txn_id>", delete_transaction);
    g.del("", delete_all_transactions);
}

}  // namespace tillhaven::server
