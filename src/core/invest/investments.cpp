/*
 * Stores and reads investment transactions and their tax lots through the database session,
 * applying the pure lot rules from lots.h. Recording a lot-opening type inserts the transaction
 * row and then a lot whose source is that row. Recording a sale first checks the open shares under
 * the write lock, inserts the row, and then relieves lots and saves each changed lot. The lots
 * come either in the account's cost-basis order or in the order meta.lot_ids names. Every read
 * uses a fixed column list whose positions the row readers depend on. Split adjustment reads a
 * ticker's split rows and scales a lot's basis and shares, logging ratios it cannot read.
 */
#include "core/invest/investments.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"

namespace tillhaven::invest {

namespace {

// read_transaction reads columns by position in exactly this order, so adding or moving a column
// means changing both together.
constexpr const char* TXN_COLUMNS =
    "id, account_id, date, ticker, type, security_type, shares, price_per_share, total_amount, "
    "fees, note, meta, import_source";

// lots_where puts this list in front of every lot query, and read_lot reads by these positions, so
// all lot readers share this order.
constexpr const char* LOT_COLUMNS =
    "id, account_id, source_transaction_id, ticker, security_type, shares_original, "
    "shares_remaining, cost_basis_per_share, purchase_date, is_closed, closed_date, "
    "sell_price_per_share, realized_gain, realized_gain_pct, holding_period_days";

// A null security_type reads as "stock", the struct's default; the nullable account, fees and meta
// stay optional rather than becoming 0 or empty.
InvestmentTransaction read_transaction(const db::Statement& st) {
    InvestmentTransaction t;
    t.id = st.col_int(0);
    t.account_id = st.col_opt_int(1);
    t.date = st.col_text(2);
    t.ticker = st.col_text(3);
    t.type = st.col_text(4);
    t.security_type = st.is_null(5) ? "stock" : st.col_text(5);
    t.shares = st.col_double(6);
    t.price_per_share = st.col_double(7);
    t.total_amount = st.col_double(8);
    t.fees = st.col_opt_double(9);
    t.note = st.col_text(10);
    t.meta = st.col_opt_text(11);
    t.import_source = st.col_text(12);
    return t;
}

// is_closed is true for any nonzero stored integer; a null security type reads as "stock", as for
// transactions.
Lot read_lot(const db::Statement& st) {
    Lot l;
    l.id = st.col_int(0);
    l.account_id = st.col_opt_int(1);
    l.source_transaction_id = st.col_opt_int(2);
    l.ticker = st.col_text(3);
    l.security_type = st.is_null(4) ? "stock" : st.col_text(4);
    l.shares_original = st.col_double(5);
    l.shares_remaining = st.col_double(6);
    l.cost_basis_per_share = st.col_double(7);
    l.purchase_date = st.col_text(8);
    l.is_closed = st.col_int(9) != 0;
    l.closed_date = st.col_opt_text(10);
    l.sell_price_per_share = st.col_opt_double(11);
    l.realized_gain = st.col_opt_double(12);
    l.realized_gain_pct = st.col_opt_double(13);
    l.holding_period_days = st.col_opt_int(14);
    return l;
}

// The condition and order are spliced into the SQL text, so they must be fixed strings from this
// file; only values travel through params. Rows come back in `order`, which defaults to id.
std::vector<Lot> lots_where(db::Session& s, const std::string& condition,
                            const std::vector<Json>& params, const char* order = "id") {
    auto st = s.prepare(std::string("SELECT ") + LOT_COLUMNS + " FROM investment_lots WHERE " +
                        condition + " ORDER BY " + order);
    // Placeholders are 1-based: params[0] binds to the first ? in the condition, params[1] to the
    // second, and so on.
    for (size_t i = 0; i < params.size(); ++i) st.bind_json(static_cast<int>(i) + 1, params[i]);
    std::vector<Lot> out;
    while (st.step()) out.push_back(read_lot(st));
    return out;
}

// Returns the rowid the database assigned. record_investment_transaction stores it as the new
// lot's source_transaction_id, so this insert must come before insert_lot.
std::int64_t insert_transaction(db::Session& s, const InvestmentTransaction& t) {
    auto st = s.prepare(
        "INSERT INTO investment_transactions (account_id, date, ticker, type, security_type, "
        "shares, price_per_share, total_amount, fees, note, meta, import_source, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, t.account_id).bind(2, t.date).bind(3, t.ticker).bind(4, t.type);
    st.bind(5, t.security_type).bind(6, t.shares).bind(7, t.price_per_share);
    st.bind(8, t.total_amount).bind(9, t.fees).bind(10, t.note).bind(11, t.meta);
    st.bind(12, t.import_source).bind(13, clock::db_now());
    st.run();
    return s.last_insert_rowid();
}

// is_closed is written as a literal 0 and the closing columns are left out, so every inserted lot
// starts open; the lot's id field is ignored and the database assigns one.
void insert_lot(db::Session& s, const Lot& l) {
    auto st = s.prepare(
        "INSERT INTO investment_lots (account_id, source_transaction_id, ticker, security_type, "
        "shares_original, shares_remaining, cost_basis_per_share, purchase_date, is_closed) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)");
    st.bind(1, l.account_id).bind(2, l.source_transaction_id).bind(3, l.ticker);
    st.bind(4, l.security_type).bind(5, l.shares_original).bind(6, l.shares_remaining);
    st.bind(7, l.cost_basis_per_share).bind(8, l.purchase_date);
    st.run();
}

// Writes back all the fields relieve_lots may change. For a lot the sale left open, the closing
// columns are written with whatever values the loaded lot carried.
void save_relieved_lot(db::Session& s, const Lot& l) {
    auto st = s.prepare(
        "UPDATE investment_lots SET shares_remaining = ?, is_closed = ?, closed_date = ?, "
        "sell_price_per_share = ?, realized_gain = ?, realized_gain_pct = ?, "
        "holding_period_days = ? WHERE id = ?");
    st.bind(1, l.shares_remaining).bind(2, l.is_closed).bind(3, l.closed_date);
    st.bind(4, l.sell_price_per_share).bind(5, l.realized_gain).bind(6, l.realized_gain_pct);
    st.bind(7, l.holding_period_days).bind(8, l.id);
    st.run();
}

// COALESCE turns the empty sum into 0, so a sale of a ticker with no open lots sees 0 available
// and is refused; a lot whose is_closed is null counts as open.
double available_shares(db::Session& s, std::int64_t account_id, std::string_view ticker) {
    auto st = s.prepare(
        "SELECT COALESCE(SUM(shares_remaining), 0) FROM investment_lots "
        "WHERE account_id = ? AND ticker = ? AND COALESCE(is_closed, 0) = 0");
    st.bind(1, account_id).bind(2, ticker);
    // An aggregate without GROUP BY yields exactly one row, so the step result needs no check.
    st.step();
    return st.col_double(0);
}

// The lot ids a sale's meta names: its lot_ids when meta is an object holding a list. Read when
// the sale relieves lots, after the refusals, so a malformed entry never hides a refusal; an
// entry that is not a whole number throws.
std::vector<std::int64_t> named_lot_ids(const std::optional<std::string>& meta) {
    std::vector<std::int64_t> ids;
    // Absent meta, or text that does not parse, names no lots, and the sale then falls back to the
    // account's method; {"lot_ids": [7, 3]} gives 7 then 3 in that order.
    const auto parsed = meta ? parse_json(*meta) : std::nullopt;
    if (!parsed || !parsed->is_object()) return ids;
    const auto it = parsed->find("lot_ids");
    if (it == parsed->end() || !it->is_array()) return ids;
    for (const Json& id : *it) ids.push_back(integer_value(id, "lot_ids"));
    return ids;
}

// The lots a sale names, in the order named: each once, and only the open ones of the sale's own
// account and ticker (a lot of another holding is not this sale's to relieve).
std::vector<Lot> named_lots(db::Session& s, const std::vector<std::int64_t>& ids,
                            std::int64_t account_id, const std::string& ticker) {
    std::vector<Lot> out;
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
        // A repeated id is relieved once: [7, 7, 3] loads lot 7 a single time.
        if (!seen.insert(id).second) continue;
        auto lot = load_lot(s, id);
        // A missing, closed or foreign lot is dropped without a refusal; shares the remaining
        // named lots cannot take end up in the result's unrelieved count.
        if (!lot || lot->is_closed || lot->account_id != account_id || lot->ticker != ticker)
            continue;
        out.push_back(std::move(*lot));
    }
    return out;
}

// Runs after the sale row is inserted, inside the same write transaction. The price falls back to
// total ÷ shares when the stored price is 0: total 500 for 10 shares gives 50. Once any lot is
// named, only the named lots are relieved, in the named order, with no fallback to the others.
void relieve_for_sale(db::Session& s, const NewInvestmentTransaction& in,
                      const InvestmentTransaction& t, double shares) {
    const double price = sell_price_per_share(t.price_per_share, t.total_amount, shares);
    const std::vector<std::int64_t> named = named_lot_ids(t.meta);
    const std::vector<Lot> lots = named.empty()
                                      ? relief_order(open_lots(s, in.account_id, t.ticker),
                                                     account_cost_basis_method(s, in.account_id))
                                      : named_lots(s, named, in.account_id, t.ticker);
    const ReliefResult result = relieve_lots(lots, shares, price, t.date);
    // Only the lots the sale actually touched are saved; lots after the point where the sale was
    // used up are not rewritten.
    for (const Lot& lot : result.changed) save_relieved_lot(s, lot);
    // The sale row stays recorded; an excess past the guard is only logged, with the ticker, the
    // account and the share difference.
    if (result.unrelieved > kOversellGuard)
        get_logger("tillhaven")
            .error(strfmt("OVERSELL PAST GUARD: %s (acct %lld) exceeds open lots by %.4f shares",
                          t.ticker.c_str(), static_cast<long long>(in.account_id),
                          result.unrelieved));
}

}  // namespace

// Fees that are absent serialize as 0 and a missing account as null; meta and import_source are
// not part of the object.
Json serialize_investment_transaction(const InvestmentTransaction& t) {
    return {{"id", t.id},
            {"account_id", t.account_id ? Json(*t.account_id) : Json(nullptr)},
            {"type", t.type},
            {"ticker", t.ticker},
            {"security_type", t.security_type},
            {"shares", t.shares},
            {"price_per_share", t.price_per_share},
            {"total_amount", t.total_amount},
            {"fees", t.fees.value_or(0.0)},
            {"date", t.date},
            {"note", t.note}};
}

// Order matters: ticker and date are checked before the write lock is taken; after it come the
// sale check, the row insert, and then the lot work. Each refusal returns before any insert.
RecordOutcome record_investment_transaction(db::Session& s, const NewInvestmentTransaction& in) {
    if (in.ticker.empty()) return {std::nullopt, "ticker is required"};
    // A missing or unreadable date refuses the transaction. The stored text is re-formatted from
    // the parsed date, so every stored date has the same canonical form.
    const auto date = in.date ? parse_iso_date(*in.date) : std::nullopt;
    if (!date) return {std::nullopt, "valid date required (YYYY-MM-DD)"};

    // Signs in the input are dropped (−5 shares reads as 5); the stored sign is set from the type
    // further down.
    const double shares = std::fabs(in.shares);
    const double price = std::fabs(in.price_per_share);
    const double given_total = std::fabs(in.total_amount.value_or(0.0));
    // The type is compared exactly, so this relies on the lower-casing done before the request
    // reaches here.
    const bool is_sale = in.type == "sell";
    const bool opening = opens_lot(in.type);

    // The holding is read under the write lock, so two sales at once cannot both pass the check.
    s.begin_write();
    if (is_sale) {
        // Only a sale refuses zero shares; other types may be recorded with a share count of 0.
        if (shares == 0) return {std::nullopt, "share quantity is required for a sell"};
        const double available = available_shares(s, in.account_id, in.ticker);
        // The tolerance lets a sale exceed the open shares by a hair: with 10 held, 10.000005
        // passes, while 10.0001 is refused with the count held.
        if (shares > available + kShareTolerance)
            return {std::nullopt,
                    strfmt("Sell of %g exceeds shares held — this account has %g open share(s) "
                           "of %s. Adjust the quantity or record the missing purchase first.",
                           shares, available, in.ticker.c_str())};
    }

    InvestmentTransaction t;
    t.account_id = in.account_id;
    t.date = format_iso_date(*date);
    t.ticker = in.ticker;
    t.type = in.type;
    t.security_type = in.security_type;
    // Shares leaving carry a minus sign; no share count is stored as -0.
    t.shares = opening || shares == 0 ? shares : -shares;
    t.price_per_share = price;
    // An absent or zero total becomes shares × price: 10 shares at 25 store 250.
    t.total_amount = given_total != 0 ? given_total : shares * price;
    t.fees = std::fabs(in.fees);
    t.note = in.note;
    t.meta = in.meta;
    t.id = insert_transaction(s, t);

    // Only opening types create a lot and only a sale relieves lots; any other type writes the
    // transaction row alone.
    if (opening) {
        Lot lot;
        lot.account_id = in.account_id;
        lot.source_transaction_id = t.id;
        lot.ticker = t.ticker;
        lot.security_type = t.security_type;
        lot.shares_original = lot.shares_remaining = shares;
        // The lot's basis is the price when positive, else total ÷ shares: price 0, total 300 and
        // 4 shares give 75.
        lot.cost_basis_per_share = lot_basis_per_share(price, t.total_amount, shares);
        lot.purchase_date = t.date;
        insert_lot(s, lot);
    } else if (is_sale) {
        relieve_for_sale(s, in, t, shares);
    }
    // Success is signalled by the transaction together with an empty refusal.
    return {t, {}};
}

std::vector<InvestmentTransaction> list_investment_transactions(
    db::Session& s, std::optional<std::int64_t> account_id, std::optional<std::string> ticker) {
    // Each filter is bound either way; a null parameter switches it off.
    auto st = s.prepare(std::string("SELECT ") + TXN_COLUMNS +
                        " FROM investment_transactions WHERE (?1 IS NULL OR account_id = ?1) "
                        "AND (?2 IS NULL OR ticker = ?2) ORDER BY date DESC, id DESC");
    // A nullopt filter binds SQL NULL, which makes its `?n IS NULL` branch true for every row.
    st.bind(1, account_id).bind(2, ticker);
    std::vector<InvestmentTransaction> out;
    while (st.step()) out.push_back(read_transaction(st));
    return out;
}

// Reads a single row by id; an unknown id gives nullopt.
std::optional<InvestmentTransaction> load_investment_transaction(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ")
                            .append(TXN_COLUMNS)
                            .append(" FROM investment_transactions WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_transaction(st);
}

bool delete_investment_transaction(db::Session& s, std::int64_t id) {
    // The write lock is taken before the row is read, so the type checked below is the one that
    // gets deleted.
    s.begin_write();
    const auto t = load_investment_transaction(s, id);
    if (!t) return false;
    // The lot goes before its transaction row, found through source_transaction_id. Deleting a
    // sale removes only its own row; the lots it relieved keep their relieved state.
    if (opens_lot(t->type)) {
        auto st = s.prepare("DELETE FROM investment_lots WHERE source_transaction_id = ?");
        st.bind(1, id);
        st.run();
    }
    auto st = s.prepare("DELETE FROM investment_transactions WHERE id = ?");
    st.bind(1, id);
    st.run();
    return true;
}

// Returned in id order; relief_order re-sorts them by the account's method before a sale uses
// them.
std::vector<Lot> open_lots(db::Session& s, std::int64_t account_id, std::string_view ticker) {
    return lots_where(s, "account_id = ? AND ticker = ? AND COALESCE(is_closed, 0) = 0",
                      {account_id, std::string(ticker)});
}

// Ordering by ticker first keeps the lots of one ticker together, and within a ticker the oldest
// purchase comes first.
std::vector<Lot> open_lots_for_positions(db::Session& s, std::optional<std::int64_t> account_id) {
    if (account_id)
        return lots_where(s, "COALESCE(is_closed, 0) = 0 AND account_id = ?", {*account_id},
                          "ticker, purchase_date, id");
    return lots_where(s, "COALESCE(is_closed, 0) = 0", {}, "ticker, purchase_date, id");
}

std::vector<Lot> closed_lots(db::Session& s, const ClosedLotFilter& f) {
    // Each filter below appends its clause and pushes its value in the same step, keeping
    // placeholders and params aligned.
    std::string condition = "is_closed = 1";
    std::vector<Json> params;
    if (f.account_id) {
        condition += " AND account_id = ?";
        params.emplace_back(*f.account_id);
    }
    if (f.ticker) {
        condition += " AND ticker = ?";
        params.emplace_back(*f.ticker);
    }
    if (f.year) {
        // The year as the date text begins with it, four digits.
        condition += " AND substr(closed_date, 1, 4) = ?";
        // Zero-padded to match the four leading characters of the stored date: a year of 987
        // compares as "0987".
        params.emplace_back(strfmt("%04d", *f.year));
    }
    // Leaves out closed lots that have no closing date at all.
    if (f.with_closing_date) condition += " AND closed_date IS NOT NULL";
    // Read newest recorded first (the table's own order, no sort in the query) and ordered by
    // closing date here: sorting whole rows in the query costs more than reading them, and
    // sorting positions costs less than moving the records about.
    std::vector<Lot> read = lots_where(s, condition, params, "id DESC");
    std::vector<std::size_t> order(read.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Lots with a closing date come before those without; among dated lots the later date comes
    // first. Because the sort is stable, ties keep the read order, so for equal dates the higher
    // id comes first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = read[a].closed_date;
        const auto& y = read[b].closed_date;
        if (x.has_value() != y.has_value()) return x.has_value();
        // Reached only when both dates are present or both are absent; with both absent it returns
        // false and the read order stands.
        return x && *x > *y;
    });
    std::vector<Lot> lots;
    lots.reserve(read.size());
    for (std::size_t i : order) lots.push_back(std::move(read[i]));
    return lots;
}

// Keys are upper-cased so that lookups by to_upper(ticker) find them. Each list is in date order,
// then id, which is the oldest-first order apply_splits expects.
std::map<std::string, std::vector<Split>> splits_by_ticker(db::Session& s) {
    auto st = s.prepare(
        "SELECT id, date, meta, ticker FROM investment_transactions WHERE type = 'split' "
        "ORDER BY date, id");
    std::map<std::string, std::vector<Split>> out;
    while (st.step())
        out[to_upper(st.col_text(3))].push_back(
            {st.col_int(0), st.col_text(1), split_ratio(st.col_opt_text(2))});
    return out;
}

std::vector<Lot> all_lots(db::Session& s) {
    // The condition "1" is true for every row, so this reads open and closed lots alike.
    return lots_where(s, "1", {});
}

std::optional<Lot> load_lot(db::Session& s, std::int64_t id) {
    auto lots = lots_where(s, "id = ?", {id});
    if (lots.empty()) return std::nullopt;
    // The id is unique, so at most one row comes back.
    return std::move(lots.front());
}

// The setting key is per account: account 3 reads "cost_basis_method_3", and an absent setting
// gives FIFO.
CostBasisMethod account_cost_basis_method(db::Session& s, std::int64_t account_id) {
    return cost_basis_method(
        db::setting_value(s, "cost_basis_method_" + std::to_string(account_id)));
}

std::vector<Split> ticker_splits(db::Session& s, std::string_view ticker) {
    auto st = s.prepare(
        "SELECT id, date, meta FROM investment_transactions WHERE ticker = ? AND type = 'split' "
        "ORDER BY date, id");
    // Only the bound value is upper-cased; the stored ticker is compared as stored.
    st.bind(1, to_upper(ticker));
    std::vector<Split> out;
    while (st.step())
        out.push_back({st.col_int(0), st.col_text(1), split_ratio(st.col_opt_text(2))});
    return out;
}

std::pair<double, double> apply_splits_logged(const std::vector<Split>& splits,
                                              std::string_view purchase_date,
                                              double cost_basis_per_share, double shares) {
    const SplitAdjusted a = apply_splits(splits, purchase_date, cost_basis_per_share, shares);
    // One warning per split skipped for an unreadable ratio; the message does not carry the
    // split's id.
    for (size_t i = 0; i < a.unreadable.size(); ++i)
        get_logger("tillhaven")
            .log(LogLevel::WARNING, "corrupt split meta on txn — ratio ignored", current_trace());
    return {a.cost_basis_per_share, a.shares};
}

// Queries the ticker's splits afresh on every call.
std::pair<double, double> _apply_splits(db::Session& s, std::string_view ticker,
                                        std::string_view purchase_date, double cost_basis_per_share,
                                        double shares) {
    return apply_splits_logged(ticker_splits(s, ticker), purchase_date, cost_basis_per_share,
                               shares);
}

}  // namespace tillhaven::invest
