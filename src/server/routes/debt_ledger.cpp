// A debt's own ledger and its links to checking transactions; recurring payments and the drafts
// they propose; the debt's payment-compliance confidence. Every request is one database
// transaction: a refused request stores nothing.
#include "core/debt/debt_ledger.h"

#include <cmath>

#include "common/clock.h"
#include "common/dates.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "core/debt/debts.h"
#include "core/debt/recurring.h"
#include "core/historian/confidence.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

constexpr const char* NOT_FOUND = "Not found";
constexpr const char* ALREADY_LINKED =
    "That checking transaction is already linked to a debt entry";
constexpr const char* ENTRY_DATE_REFUSAL = "entry_date must be YYYY-MM-DD";
constexpr const char* LINK_MISSING = "linked_checking_transaction_id not found";

// An optional text of a body, trimmed; empty when absent or null, nullopt when it is not text.
std::optional<std::string> optional_text(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return trim(it->get_ref<const std::string&>());
}

// An id a body names; nullopt when it cannot name a row. true or 12.5 name none (read as whole
// numbers they would quietly name row 1 or row 12).
std::optional<std::int64_t> body_id(const Json& v) {
    if (v.is_boolean() || (v.is_number_float() && std::trunc(v.get<double>()) != v.get<double>()))
        return std::nullopt;
    try {
        return integer_value(v);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// A positive amount, or the refusal's message.
std::variant<double, std::string> positive_amount(const Json& v) {
    double amount = 0;
    try {
        amount = number_value(v);
    } catch (const std::invalid_argument&) {
        return std::string("amount must be a number");
    }
    if (!(amount > 0)) return std::string("amount must be greater than 0");
    return amount;
}

// A non-empty entry date as an ISO date, or nullopt when it is not one.
std::optional<std::string> iso_date(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    auto d = parse_iso_date(v.get_ref<const std::string&>());
    return d ? std::optional(format_iso_date(*d)) : std::nullopt;
}

// The envelope around a list, written as text: a debt's ledger may hold thousands of lines, and
// building them as a document first costs several times the writing. `write_items` writes each
// item as an object, through `item(w, members)`.
template <class WriteItems>
Response list_answer(size_t expected_items, WriteItems write_items) {
    return ok_written(expected_items * 512, [&](JsonWriter& w) {
        w.begin_array();
        write_items(w);
        w.end_array();
    });
}

template <class Members>
void item(JsonWriter& w, Members members) {
    w.begin_object();
    members();
    w.end_object();
}

// ---- Ledger ----

Response list_ledger(const Request& req, db::Session& s) {
    const std::int64_t debt_id = req.int_param("debt_id");
    if (!debt::load_debt(s, debt_id)) return err(NOT_FOUND, 404);
    // Each line is written as it is read, so no copy of a long ledger is ever held.
    return list_answer(debt::count_debt_ledger(s, debt_id), [&](JsonWriter& w) {
        debt::for_each_debt_ledger_entry(s, debt_id, [&](const debt::DebtLedgerEntry& e) {
            item(w, [&] { debt::write_ledger_entry_members(w, e); });
        });
    });
}

Response add_entry(const Request& req, db::Session& s) {
    const std::int64_t debt_id = req.int_param("debt_id");
    const Json body = req.json_object();
    const Json type = body.value("entry_type", Json());
    if (!type.is_string() || !debt::is_entry_type(type.get_ref<const std::string&>()))
        return err("entry_type must be one of ['charge', 'fee', 'interest', 'payment']", 400);
    if (!body.contains("amount")) return err("amount must be a number", 400);
    const auto amount = positive_amount(body["amount"]);
    if (auto* refusal = std::get_if<std::string>(&amount)) return err(*refusal, 400);

    debt::NewLedgerEntry entry;
    entry.debt_account_id = debt_id;
    entry.entry_type = type.get<std::string>();
    entry.amount = std::get<double>(amount);
    if (is_blank(body, "entry_date")) {
        entry.entry_date = clock::today_iso();
    } else {
        const auto date = iso_date(body["entry_date"]);
        if (!date) return err(ENTRY_DATE_REFUSAL, 400);
        entry.entry_date = *date;
    }
    for (auto [key, field] :
         {std::pair{"description", &entry.description}, std::pair{"category", &entry.category},
          std::pair{"merchant", &entry.merchant}}) {
        auto text = optional_text(body, key);
        if (!text) return err(std::string(key) + " must be text", 400);
        *field = std::move(*text);
    }
    // A blank id, like a blank date, is left out: no link.
    const bool link_given = !is_blank(body, "linked_checking_transaction_id");
    const auto transaction_id =
        link_given ? body_id(body["linked_checking_transaction_id"]) : std::nullopt;

    s.begin_write();
    if (!debt::load_debt(s, debt_id)) return err(NOT_FOUND, 404);
    // The debt is looked up first: an id that names no row is answered like a missing one.
    if (link_given && !transaction_id) return err(LINK_MISSING, 404);
    const auto added = debt::add_manual_entry(s, entry, transaction_id);
    if (auto* refusal = std::get_if<debt::LinkRefusal>(&added))
        return *refusal == debt::LinkRefusal::TransactionMissing ? err(LINK_MISSING, 404)
                                                                 : err(ALREADY_LINKED, 400);
    Json answer = debt::serialize_ledger_entry(std::get<debt::DebtLedgerEntry>(added));
    s.commit();
    return ok(answer, 201);
}

Response get_entry(const Request& req, db::Session& s) {
    const auto entry = debt::load_ledger_entry(s, req.int_param("entry_id"));
    if (!entry) return err(NOT_FOUND, 404);
    return ok(debt::serialize_ledger_entry(*entry));
}

Response delete_entry(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("entry_id");
    s.begin_write();
    const auto entry = debt::load_ledger_entry(s, id);
    if (!entry) return err(NOT_FOUND, 404);
    debt::delete_ledger_entry(s, *entry);
    s.commit();
    return ok({{"deleted", id}});
}

Response unlink_entry(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("entry_id");
    s.begin_write();
    if (!debt::load_ledger_entry(s, id)) return err(NOT_FOUND, 404);
    debt::unlink_entry(s, id);
    Json answer = debt::serialize_ledger_entry(*debt::load_ledger_entry(s, id));
    s.commit();
    return ok(answer);
}

Response linkable(const Request& req, db::Session& s) {
    const auto debt = debt::load_debt(s, req.int_param("debt_id"));
    if (!debt) return err(NOT_FOUND, 404);
    return ok(debt::linkable_transactions(s, *debt));
}

Response link_from_checking(const Request& req, db::Session& s) {
    const std::int64_t txn_id = req.int_param("txn_id");
    const Json body = req.json_object();
    if (is_blank(body, "debt_account_id")) return err("debt_account_id is required", 400);
    const auto description = optional_text(body, "description");
    if (!description) return err("description must be text", 400);

    s.begin_write();
    {
        auto txn = s.prepare("SELECT 1 FROM transactions WHERE id = ?");
        txn.bind(1, txn_id);
        if (!txn.step()) return err(NOT_FOUND, 404);
    }
    const auto debt_id = body_id(body["debt_account_id"]);
    if (!debt_id || !debt::load_debt(s, *debt_id)) return err("debt_account_id not found", 404);
    if (debt::transaction_is_linked(s, txn_id)) return err(ALREADY_LINKED, 400);
    Json answer = debt::serialize_ledger_entry(
        debt::add_payment_from_checking(s, txn_id, *debt_id, *description));
    s.commit();
    return ok(answer, 201);
}

Response confidence(const Request& req, db::Session& s) {
    const std::int64_t debt_id = req.int_param("debt_id");
    if (!debt::load_debt(s, debt_id)) return err(NOT_FOUND, 404);
    return ok(historian::get_payment_compliance_confidence(s, debt_id));
}

// ---- Recurring payments and drafts ----

Response list_recurring(const Request& req, db::Session& s) {
    const std::int64_t debt_id = req.int_param("debt_id");
    if (!debt::load_debt(s, debt_id)) return err(NOT_FOUND, 404);
    Json data = Json::array();
    for (const debt::RecurringDebtPayment& p : debt::load_debt_recurring(s, debt_id)) {
        Json j = debt::serialize_recurring_payment(p);
        j["compliance"] = debt::serialize_compliance(debt::pattern_compliance(s, p));
        data.push_back(std::move(j));
    }
    return ok(data);
}

Response create_recurring(const Request& req, db::Session& s) {
    const std::int64_t debt_id = req.int_param("debt_id");
    const auto payload = debt::read_pattern_payload(req.json(), true);
    if (auto* refusal = std::get_if<std::string>(&payload)) return err(*refusal, 400);
    s.begin_write();
    if (!debt::load_debt(s, debt_id)) return err(NOT_FOUND, 404);
    const std::int64_t id =
        debt::create_recurring_payment(s, debt_id, std::get<debt::PatternPayload>(payload));
    Json answer = debt::serialize_recurring_payment(*debt::load_recurring_payment(s, id));
    s.commit();
    return ok(answer, 201);
}

Response update_recurring(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("rid");
    const auto payload = debt::read_pattern_payload(req.json(), false);
    if (auto* refusal = std::get_if<std::string>(&payload)) return err(*refusal, 400);
    s.begin_write();
    if (!debt::load_recurring_payment(s, id)) return err(NOT_FOUND, 404);
    debt::update_recurring_payment(s, id, std::get<debt::PatternPayload>(payload));
    Json answer = debt::serialize_recurring_payment(*debt::load_recurring_payment(s, id));
    s.commit();
    return ok(answer);
}

Response delete_recurring(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("rid");
    s.begin_write();
    if (!debt::load_recurring_payment(s, id)) return err(NOT_FOUND, 404);
    debt::deactivate_recurring_payment(s, id);
    Json answer = debt::serialize_recurring_payment(*debt::load_recurring_payment(s, id));
    s.commit();
    return ok(answer);
}

Response pending_drafts(const Request&, db::Session& s) {
    const Date day = today();
    // Most reads find every draft already proposed: the write lock only when one is missing, and
    // then the check again under it, so two readers never propose the same occurrence twice.
    if (debt::generate_drafts(s, day, false) > 0) {
        s.begin_write();
        if (debt::generate_drafts(s, day) > 0) s.commit();
    }
    const auto drafts = debt::load_pending_drafts(s);
    return list_answer(drafts.size(), [&](JsonWriter& w) {
        for (const auto& [draft, debt_name] : drafts)
            item(w, [&] {
                debt::write_ledger_entry_members(w, draft);
                w.key("debt_account_name").value(debt_name);
            });
    });
}

// The draft an entry id names, or nullopt when it names no line or a line that is not a draft.
std::optional<debt::DebtLedgerEntry> load_draft(db::Session& s, std::int64_t id) {
    auto entry = debt::load_ledger_entry(s, id);
    if (!entry || entry->source_type != debt::SOURCE_DRAFT) return std::nullopt;
    return entry;
}

Response confirm_draft(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("entry_id");
    const Json body = req.json_object();
    std::optional<double> amount;
    if (!body.value("amount", Json()).is_null()) {
        const auto checked = positive_amount(body["amount"]);
        if (auto* refusal = std::get_if<std::string>(&checked)) return err(*refusal, 400);
        amount = std::get<double>(checked);
    }
    std::optional<std::string> entry_date;
    if (!is_blank(body, "entry_date")) {
        entry_date = iso_date(body["entry_date"]);
        if (!entry_date) return err(ENTRY_DATE_REFUSAL, 400);
    }
    s.begin_write();
    const auto draft = load_draft(s, id);
    if (!draft) return err(NOT_FOUND, 404);
    Json answer = debt::serialize_ledger_entry(debt::confirm_draft(s, *draft, amount, entry_date));
    s.commit();
    return ok(answer);
}

Response skip_draft(const Request& req, db::Session& s) {
    s.begin_write();
    const auto draft = load_draft(s, req.int_param("entry_id"));
    if (!draft) return err(NOT_FOUND, 404);
    Json answer = debt::serialize_ledger_entry(debt::skip_draft(s, *draft));
    s.commit();
    return ok(answer);
}

}  // namespace

void register_debt_ledger_routes(Router::Group debt, Router::Group transactions) {
    debt.get("/<int:debt_id>/ledger", list_ledger);
    debt.post("/<int:debt_id>/ledger", add_entry, kRequireJson);
    debt.get("/ledger/<int:entry_id>", get_entry);
    debt.del("/ledger/<int:entry_id>", delete_entry);
    debt.post("/ledger/<int:entry_id>/unlink", unlink_entry);
    debt.get("/<int:debt_id>/linkable-transactions", linkable);
    debt.get("/<int:debt_id>/confidence", confidence);
    debt.get("/<int:debt_id>/recurring", list_recurring);
    debt.post("/<int:debt_id>/recurring", create_recurring, kRequireJson);
    debt.patch("/recurring/<int:rid>", update_recurring, kRequireJson);
    debt.del("/recurring/<int:rid>", delete_recurring);
    debt.get("/drafts/pending", pending_drafts);
    debt.post("/drafts/<int:entry_id>/confirm", confirm_draft, kRequireJson);
    debt.post("/drafts/<int:entry_id>/skip", skip_draft);
    transactions.post("/<int:txn_id>/link-debt", link_from_checking, kRequireJson);
}

}  // namespace tillhaven::server
