#include "core/debt/debts.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/money.h"
#include "core/database/database.h"
#include "core/ledger/accounts.h"
#include "core/ledger/balances.h"

namespace tillhaven::debt {

namespace {

constexpr const char* DEBT_COLUMNS =
    "id, name, begin_balance, current_balance, start_date, interest_rate, minimum_payment, "
    "due_day, is_active, paid_off_at, sort_order, created_at, linked_account_id, credit_limit, "
    "interest_rate_source, minimum_payment_source, debt_type, end_date";

// A numeric column as a number: a text or blob stored there (a column that takes what a client
// sent) is not one, where SQLite would read it as 0.
std::optional<double> number_column(const db::Statement& st, int i) {
    const int type = sqlite3_column_type(st.handle(), i);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return st.col_double(i);
}

std::optional<std::int64_t> integer_column(const db::Statement& st, int i) {
    const int type = sqlite3_column_type(st.handle(), i);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return st.col_int(i);
}

DebtAccount read_debt(const db::Statement& st) {
    DebtAccount d;
    d.id = st.col_int(0);
    d.name = st.is_null(1) ? std::string() : st.col_text(1);
    d.begin_balance = number_column(st, 2);
    d.current_balance = number_column(st, 3);
    d.start_date = st.col_opt_text(4);
    d.interest_rate = number_column(st, 5);
    d.minimum_payment = number_column(st, 6);
    d.due_day = integer_column(st, 7);
    d.is_active = !st.is_null(8) && st.col_int(8) != 0;
    d.paid_off_at = st.col_opt_text(9);
    d.sort_order = st.col_opt_int(10);
    d.created_at = st.col_opt_text(11);
    d.linked_account_id = integer_column(st, 12);
    d.credit_limit = number_column(st, 13);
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

// What a debt shows of its linked account. Reading it means a pass over every row of the
// account, so the figures are kept per account until the ledger's tables next change.
struct LinkedFigures {
    std::uint64_t ledger_version = 0;
    Json name;  // null: no such account
    std::int64_t txn_count = 0;
    Json calculated_balance, balance_basis;

    void show_in(Json& j) const {
        j["linked_account_name"] = name;
        j["linked_txn_count"] = txn_count;
        j["calculated_balance"] = calculated_balance;
        j["balance_basis"] = balance_basis;
    }
};

// Never destroyed: a request still being answered while the process exits may reach it.
struct LinkedStore {
    std::mutex mu;
    std::unordered_map<std::int64_t, LinkedFigures> by_account;
};
LinkedStore& linked_store() {
    static auto* store = new LinkedStore;
    return *store;
}
constexpr size_t kMaxLinkedKept = 4096;

// The figures of the account, shown in `j` step by step so that a failure part way leaves what
// was read by then.
LinkedFigures read_linked_figures(Json& j, std::int64_t account_id, db::Session& s) {
    LinkedFigures f;
    auto account = s.prepare("SELECT name FROM accounts WHERE id = ?");
    account.bind(1, account_id);
    if (!account.step()) return f;
    j["linked_account_name"] = f.name = account.col_json(0);
    account.reset();

    // The count, the activity sum (a charge raises what is owed, a payment, any other type,
    // lowers it) and the latest day with a bank-reported balance, in one pass.
    auto activity = s.prepare(
        "SELECT count(*), total(CASE WHEN type = 'debit' THEN amount ELSE -amount END), "
        "max(CASE WHEN running_balance IS NOT NULL AND running_balance != 0 THEN date END) "
        "FROM transactions WHERE account_id = ?");
    activity.bind(1, account_id);
    activity.step();
    j["linked_txn_count"] = f.txn_count = activity.col_int(0);
    const double sum = activity.col_double(1);
    const std::optional<std::string> anchor_day = activity.col_opt_text(2);
    activity.reset();
    if (f.txn_count == 0) return f;

    const auto rows = anchor_day ? ledger::load_balance_rows_of_day(s, account_id, *anchor_day)
                                 : std::vector<ledger::BalanceRow>{};
    const ledger::BankAnchor anchor = ledger::_resolve_bank_anchor(rows);
    if (anchor.index) {
        f.calculated_balance = round_to(std::fabs(*rows[*anchor.index].running_balance), 2);
        f.balance_basis = "bank";
    } else if (sum > 0) {
        f.calculated_balance = round_to(sum, 2);
        f.balance_basis = "activity";
    }
    f.show_in(j);
    return f;
}

// The linked-account keys, filled in as far as they can be read.
void add_linked_balance(Json& j, const DebtAccount& debt, db::Session& s) {
    const std::int64_t account_id = *debt.linked_account_id;
    // Inside a write transaction the session may see its own uncommitted rows: never kept.
    const bool keep = !s.in_transaction();
    const std::uint64_t version = db::ledger_version();  // before reading, see ledger_version()
    if (keep) {
        auto& store = linked_store();
        std::lock_guard lock(store.mu);
        auto it = store.by_account.find(account_id);
        if (it != store.by_account.end() && it->second.ledger_version == version) {
            it->second.show_in(j);
            return;
        }
    }
    try {
        LinkedFigures f = read_linked_figures(j, account_id, s);
        if (!keep) return;
        f.ledger_version = version;
        auto& store = linked_store();
        std::lock_guard lock(store.mu);
        if (store.by_account.size() >= kMaxLinkedKept) store.by_account.clear();
        store.by_account[account_id] = std::move(f);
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

Json pslf_accounts(db::Session& s) {
    auto text = db::setting_value(s, "pslf_accounts_json");
    std::optional<Json> parsed = text ? parse_json(*text) : std::nullopt;
    return parsed && parsed->is_object() ? *parsed : Json::object();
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
