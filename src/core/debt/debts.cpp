#include "core/debt/debts.h"

#include <cmath>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/money.h"
#include "core/ledger/accounts.h"
#include "core/ledger/balances.h"

namespace tillhaven::debt {

namespace {

constexpr const char* DEBT_COLUMNS =
    "id, name, begin_balance, current_balance, start_date, interest_rate, minimum_payment, "
    "due_day, is_active, paid_off_at, sort_order, created_at, linked_account_id, credit_limit, "
    "interest_rate_source, minimum_payment_source, debt_type, end_date";

DebtAccount read_debt(const db::Statement& st) {
    DebtAccount d;
    d.id = st.col_int(0);
    d.name = st.is_null(1) ? std::string() : st.col_text(1);
    d.begin_balance = st.col_opt_double(2);
    d.current_balance = st.col_opt_double(3);
    d.start_date = st.col_opt_text(4);
    d.interest_rate = st.col_opt_double(5);
    d.minimum_payment = st.col_opt_double(6);
    d.due_day = st.col_opt_int(7);
    d.is_active = !st.is_null(8) && st.col_int(8) != 0;
    d.paid_off_at = st.col_opt_text(9);
    d.sort_order = st.col_opt_int(10);
    d.created_at = st.col_opt_text(11);
    d.linked_account_id = st.col_opt_int(12);
    d.credit_limit = st.col_opt_double(13);
    d.interest_rate_source = st.col_opt_text(14);
    d.minimum_payment_source = st.col_opt_text(15);
    d.debt_type = st.col_opt_text(16);
    d.end_date = st.col_opt_text(17);
    return d;
}

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json();
}

// A stored DATE as "YYYY-MM-DD"; a text that is not one is a damaged row.
Json stored_date(const std::optional<std::string>& text, const char* column) {
    if (!text) return nullptr;
    auto d = parse_iso_date(std::string_view(*text).substr(0, 10));
    if (!d) throw std::runtime_error(std::string("malformed stored ") + column + ": " + *text);
    return format_iso_date(*d);
}

Json stored_datetime(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto dt = parse_iso_datetime(*text);
    if (!dt) throw std::runtime_error("malformed stored paid_off_at: " + *text);
    return format_iso_datetime(*dt);
}

// The linked-account keys, filled in as far as they can be read.
void add_linked_balance(Json& j, const DebtAccount& debt, db::Session& s) {
    try {
        auto account = s.prepare("SELECT name FROM accounts WHERE id = ?");
        account.bind(1, *debt.linked_account_id);
        if (!account.step()) return;
        j["linked_account_name"] = account.col_json(0);
        account.reset();

        // The count and the activity sum in one indexed pass: a charge raises what is owed, a
        // payment (any other type) lowers it.
        auto activity = s.prepare(
            "SELECT count(*), total(CASE WHEN type = 'debit' THEN amount ELSE -amount END) "
            "FROM transactions WHERE account_id = ?");
        activity.bind(1, *debt.linked_account_id);
        activity.step();
        const std::int64_t count = activity.col_int(0);
        const double sum = activity.col_double(1);
        activity.reset();
        j["linked_txn_count"] = count;
        if (count == 0) return;

        const auto rows = ledger::load_anchor_day_rows(s, *debt.linked_account_id);
        const ledger::BankAnchor anchor = ledger::_resolve_bank_anchor(rows);
        if (anchor.index) {
            j["calculated_balance"] = round_to(std::fabs(*rows[*anchor.index].running_balance), 2);
            j["balance_basis"] = "bank";
        } else if (sum > 0) {
            j["calculated_balance"] = round_to(sum, 2);
            j["balance_basis"] = "activity";
        }
    } catch (const std::exception& e) {
        get_logger("tillhaven")
            .warning(std::string("serialize_debt_account linked_account query failed: ") +
                     e.what());
    }
}

}  // namespace

std::optional<DebtAccount> load_debt(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ") + DEBT_COLUMNS + " FROM debt_accounts WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_debt(st);
}

std::vector<DebtAccount> load_active_debts(db::Session& s) {
    auto st = s.prepare(std::string("SELECT ") + DEBT_COLUMNS +
                        " FROM debt_accounts WHERE is_active = 1 ORDER BY id");
    std::vector<DebtAccount> out;
    while (st.step()) out.push_back(read_debt(st));
    return out;
}

std::vector<DebtAccount> load_linked_active_debts(db::Session& s, std::int64_t account_id) {
    auto st = s.prepare(std::string("SELECT ") + DEBT_COLUMNS +
                        " FROM debt_accounts WHERE linked_account_id = ? AND is_active = 1 "
                        "ORDER BY id");
    st.bind(1, account_id);
    std::vector<DebtAccount> out;
    while (st.step()) out.push_back(read_debt(st));
    return out;
}

std::optional<std::string> _latest_statement_date(db::Session* session, std::int64_t debt_id) {
    if (!session) return std::nullopt;
    auto st = session->prepare(
        "SELECT statement_period_end FROM debt_balance_history WHERE debt_id = ? AND "
        "statement_period_end IS NOT NULL ORDER BY statement_period_end DESC LIMIT 1");
    st.bind(1, debt_id);
    if (!st.step()) return std::nullopt;
    return st.col_text(0);
}

Json serialize_debt_account(const DebtAccount& debt, db::Session* session) {
    Json j = {{"id", debt.id},
              {"name", debt.name},
              {"begin_balance", or_null(debt.begin_balance)},
              {"current_balance", or_null(debt.current_balance)},
              {"calculated_balance", nullptr},
              {"balance_basis", nullptr},
              {"linked_txn_count", 0},
              {"linked_account_id", or_null(debt.linked_account_id)},
              {"linked_account_name", nullptr},
              {"debt_type", debt.type()},
              {"start_date", stored_date(debt.start_date, "start_date")},
              {"end_date", stored_date(debt.end_date, "end_date")},
              {"interest_rate", or_null(debt.interest_rate)},
              {"minimum_payment", or_null(debt.minimum_payment)},
              {"due_day", or_null(debt.due_day)},
              {"credit_limit", or_null(debt.credit_limit)},
              {"is_active", debt.is_active},
              {"paid_off_at", stored_datetime(debt.paid_off_at)},
              {"interest_rate_source", or_null(debt.interest_rate_source)},
              {"minimum_payment_source", or_null(debt.minimum_payment_source)},
              {"statement_as_of", nullptr}};
    if (session && debt.linked_account_id) add_linked_balance(j, debt, *session);
    j["statement_as_of"] = or_null(_latest_statement_date(session, debt.id));
    return j;
}

void set_current_balance(db::Session& s, std::int64_t debt_id, std::optional<double> balance) {
    auto st = s.prepare("UPDATE debt_accounts SET current_balance = ? WHERE id = ?");
    st.bind(1, balance).bind(2, debt_id);
    st.run();
}

std::optional<PermanentDeletion> delete_debt_permanently(db::Session& s, std::int64_t id) {
    s.begin_write();
    if (!load_debt(s, id)) return std::nullopt;
    PermanentDeletion out;
    auto run = [&](const char* sql) {
        auto st = s.prepare(sql);
        st.bind(1, id);
        st.run();
        return static_cast<std::int64_t>(s.changes());
    };
    // The links hang off the ledger entries, so they go first.
    out.checking_links =
        run("DELETE FROM checking_transaction_links WHERE debt_ledger_entry_id IN "
            "(SELECT id FROM debt_ledger_entries WHERE debt_account_id = ?)");
    out.ledger_entries = run("DELETE FROM debt_ledger_entries WHERE debt_account_id = ?");
    out.balance_history = run("DELETE FROM debt_balance_history WHERE debt_id = ?");
    out.recurring_payments = run("DELETE FROM recurring_debt_payments WHERE debt_account_id = ?");
    // A later debt may be given the same id: it must not inherit this one's past.
    out.historian_unlinked =
        run("UPDATE historian_entries SET debt_account_id = NULL WHERE debt_account_id = ?");
    run("DELETE FROM debt_accounts WHERE id = ?");
    return out;
}

}  // namespace tillhaven::debt
