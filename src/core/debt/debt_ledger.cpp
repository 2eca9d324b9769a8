/*
 * Keeps the ledger of charges, fees, interest and payments against each debt: reading entries,
 * writing them as JSON, adding them by hand or from a checking transaction, linking and unlinking
 * them, and deleting them. Every function works in the caller's session, so the several writes of
 * one operation fall in its transaction and the caller commits. Adding an entry inserts the row,
 * optionally records the link both in checking_transaction_links and in the entry's
 * linked_checking_transaction_id, moves the debt's current balance by the entry's effect, then
 * rereads the stored row.
 */
#include "core/debt/debt_ledger.h"

#include <cmath>

#include "common/clock.h"
#include "common/dates.h"
#include "common/money.h"
#include "core/debt/debts.h"
#include "core/historian/historian.h"

namespace tillhaven::debt {

namespace {

// The column order is what read_entry_into's indices assume; a change here must be mirrored there.
constexpr const char* ENTRY_COLUMNS =
    "id, debt_account_id, entry_type, amount, entry_date, description, category, merchant, "
    "linked_checking_transaction_id, source_type, linked_recurring_payment_id, created_at, "
    "updated_at";

// Reads the row into `e`, reusing the room its texts already have (a long ledger is read into one
// record, line after line).
void read_entry_into(const db::Statement& st, DebtLedgerEntry& e) {
    // assign reuses the string's existing capacity, and a null column reads as "" through
    // col_view.
    const auto text = [&](int i, std::string& to) { to.assign(st.col_view(i)); };
    const auto opt_text = [&](int i, std::optional<std::string>& to) {
        // A null column empties the optional; otherwise its existing storage is reused or created.
        if (st.is_null(i))
            to.reset();
        else if (to)
            to->assign(st.col_view(i));
        else
            to.emplace(st.col_view(i));
    };
    e.id = st.col_int(0);
    e.debt_account_id = st.col_int(1);
    text(2, e.entry_type);
    e.amount = st.col_double(3);
    opt_text(4, e.entry_date);
    text(5, e.description);
    text(6, e.category);
    text(7, e.merchant);
    e.linked_checking_transaction_id = st.col_opt_int(8);
    text(9, e.source_type);
    e.linked_recurring_payment_id = st.col_opt_int(10);
    opt_text(11, e.created_at);
    opt_text(12, e.updated_at);
}

// A stored DATE as "YYYY-MM-DD"; null when it is absent or not a date.
Json iso_date_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // Only the first 10 characters are read, so a stored date-time yields its date.
    auto d = parse_iso_date(std::string_view(*text).substr(0, 10));
    return d ? Json(format_iso_date(*d)) : Json();
}

// A stored UTC DATETIME in ISO form; null when it is absent or not a date-time.
Json iso_datetime_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto dt = parse_iso_datetime(*text);
    return dt ? Json(format_iso_datetime(*dt)) : Json();
}

void write_iso_date(JsonWriter& w, const std::optional<std::string>& text) {
    // A valid 10-character date is already in output form and is written as is, skipping the
    // parse-and-format round trip.
    if (text && text->size() == 10 && parse_iso_date(*text)) {
        w.value(*text);
        return;
    }
    const Json d = iso_date_or_null(text);
    if (d.is_null())
        w.null();
    else
        w.value(d.get_ref<const std::string&>());
}

// The stored form "YYYY-MM-DD HH:MM:SS.ffffff" is turned into ISO text in place, without a
// formatted print (every line of a long ledger has two); any other form goes the long way.
void write_iso_datetime(JsonWriter& w, const std::optional<std::string>& text) {
    if (text && text->size() == 26 && (*text)[10] == ' ' && (*text)[19] == '.' &&
        parse_iso_datetime(*text)) {
        char iso[26];
        text->copy(iso, 26);
        iso[10] = 'T';
        const bool whole_second = text->compare(19, 7, ".000000") == 0;
        // "YYYY-MM-DD HH:MM:SS.000000" becomes "YYYY-MM-DDTHH:MM:SS"; any other fraction keeps all
        // 26 characters with only the space replaced. The buffer needs no terminator because the
        // view carries its length.
        w.value(std::string_view(iso, whole_second ? 19 : 26));
        return;
    }
    const Json dt = iso_datetime_or_null(text);
    if (dt.is_null())
        w.null();
    else
        w.value(dt.get_ref<const std::string&>());
}

void insert_link(db::Session& s, std::int64_t transaction_id, std::int64_t entry_id,
                 std::string_view entry_type) {
    // One timestamp serves the link's creation and confirmation and the entry's update, so all
    // three match exactly.
    const std::string now = clock::db_now();
    auto link = s.prepare(
        "INSERT INTO checking_transaction_links (checking_transaction_id, debt_ledger_entry_id, "
        "link_indicator, created_at, user_confirmed_at) VALUES (?, ?, ?, ?, ?)");
    link.bind(1, transaction_id).bind(2, entry_id).bind(3, link_indicator(entry_type));
    link.bind(4, now).bind(5, now);
    link.run();
    // The entry's column mirrors the link row, so the link reads the same from either side.
    auto mark = s.prepare(
        "UPDATE debt_ledger_entries SET linked_checking_transaction_id = ?, updated_at = ? "
        "WHERE id = ?");
    mark.bind(1, transaction_id).bind(2, now).bind(3, entry_id);
    mark.run();
}

bool transaction_exists(db::Session& s, std::int64_t id) {
    auto st = s.prepare("SELECT 1 FROM transactions WHERE id = ?");
    st.bind(1, id);
    return st.step();
}

}  // namespace

bool is_entry_type(std::string_view t) {
    return t == "charge" || t == "fee" || t == "interest" || t == "payment";
}

double balance_effect(std::string_view entry_type, double amount) {
    // For example a payment of 50 gives -50, and a charge of 50 gives +50.
    return entry_type == "payment" ? -amount : amount;
}

std::optional<double> balance_after(std::optional<double> balance, double effect) {
    if (!balance) return std::nullopt;
    // Rounded to cents so repeated changes do not drift: 100.1 plus 0.2 gives 100.3. An unentered
    // balance stays unentered.
    return round_to(*balance + effect, 2);
}

const char* link_indicator(std::string_view entry_type) {
    // Every type other than "payment" is marked as a charge.
    return entry_type == "payment" ? PAYMENT_TO_CARD : CHARGE_FROM_CARD;
}

// Only the members are written; the caller opens and closes the object, so they can also sit
// inside a larger one.
void write_ledger_entry_members(JsonWriter& w, const DebtLedgerEntry& e) {
    w.key("id").value(e.id);
    w.key("debt_account_id").value(e.debt_account_id);
    w.key("entry_type").value(e.entry_type);
    w.key("amount").value(e.amount);
    w.key("entry_date");
    write_iso_date(w, e.entry_date);
    w.key("description").value(e.description);
    w.key("category").value(e.category);
    w.key("merchant").value(e.merchant);
    w.key("linked_checking_transaction_id");
    if (e.linked_checking_transaction_id)
        w.value(*e.linked_checking_transaction_id);
    else
        w.null();
    w.key("source_type").value(e.source_type);
    w.key("created_at");
    write_iso_datetime(w, e.created_at);
    w.key("updated_at");
    write_iso_datetime(w, e.updated_at);
}

Json serialize_ledger_entry(const DebtLedgerEntry& e) {
    JsonWriter w;
    w.begin_object();
    write_ledger_entry_members(w, e);
    w.end_object();
    // The writer's text is parsed back into a Json value, so both paths give the same members in
    // the same form.
    return parse_json(w.take()).value();
}

std::optional<DebtLedgerEntry> load_ledger_entry(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ") + ENTRY_COLUMNS +
                        " FROM debt_ledger_entries WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    DebtLedgerEntry e;
    read_entry_into(st, e);
    return e;
}

size_t count_debt_ledger(db::Session& s, std::int64_t debt_id) {
    auto st = s.prepare("SELECT count(*) FROM debt_ledger_entries WHERE debt_account_id = ?");
    st.bind(1, debt_id);
    // count(*) always returns one row, so the step needs no check.
    st.step();
    return static_cast<size_t>(st.col_int(0));
}

void for_each_debt_ledger_entry(db::Session& s, std::int64_t debt_id,
                                const std::function<void(const DebtLedgerEntry&)>& visit) {
    // The (debt, date) index gives this order as it is read: its rows end with the id.
    auto st = s.prepare(std::string("SELECT ") + ENTRY_COLUMNS +
                        " FROM debt_ledger_entries WHERE debt_account_id = ? "
                        "ORDER BY entry_date DESC, id DESC");
    st.bind(1, debt_id);
    // One record is refilled for each row, so the reference handed to visit is valid only during
    // that call; a visitor that keeps an entry must copy it.
    DebtLedgerEntry e;
    while (st.step()) {
        read_entry_into(st, e);
        // While this statement is mid-step, a visitor that prepares the same SQL gets its own
        // handle instead of this one.
        visit(e);
    }
}

std::int64_t insert_ledger_entry(db::Session& s, const NewLedgerEntry& e) {
    const std::string now = clock::db_now();
    auto st = s.prepare(
        "INSERT INTO debt_ledger_entries (debt_account_id, entry_type, amount, entry_date, "
        "description, category, merchant, source_type, linked_recurring_payment_id, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, e.debt_account_id).bind(2, e.entry_type).bind(3, e.amount).bind(4, e.entry_date);
    st.bind(5, e.description).bind(6, e.category).bind(7, e.merchant).bind(8, e.source_type);
    // The link column is left null here; insert_link sets it when there is a transaction.
    st.bind(9, e.linked_recurring_payment_id).bind(10, now).bind(11, now);
    st.run();
    // The rowid is read straight after the insert, before any other insert on the connection can
    // change it.
    return s.last_insert_rowid();
}

void take_effect(db::Session& s, std::int64_t debt_id, std::string_view entry_type, double amount,
                 bool reversed) {
    const auto debt = load_debt(s, debt_id);
    // A debt that is gone, or whose current balance was never entered, is left untouched, so the
    // ledger never invents a balance.
    if (!debt || !debt->current_balance) return;
    const double effect = balance_effect(entry_type, amount);
    set_current_balance(s, debt_id,
                        balance_after(debt->current_balance, reversed ? -effect : effect));
}

bool transaction_is_linked(db::Session& s, std::int64_t transaction_id) {
    auto st = s.prepare(
        "SELECT 1 FROM checking_transaction_links WHERE checking_transaction_id = ? LIMIT 1");
    st.bind(1, transaction_id);
    return st.step();
}

std::variant<DebtLedgerEntry, LinkRefusal> add_manual_entry(
    db::Session& s, const NewLedgerEntry& entry, std::optional<std::int64_t> transaction_id) {
    // Both checks run before any write, so a refusal leaves nothing written.
    if (transaction_id) {
        if (!transaction_exists(s, *transaction_id)) return LinkRefusal::TransactionMissing;
        if (transaction_is_linked(s, *transaction_id)) return LinkRefusal::AlreadyLinked;
    }
    NewLedgerEntry manual = entry;
    // Whatever source the caller sent is replaced; delete_ledger_entry undoes the balance effect
    // only for entries marked manual.
    manual.source_type = SOURCE_MANUAL;
    const std::int64_t id = insert_ledger_entry(s, manual);
    if (transaction_id) insert_link(s, *transaction_id, id, manual.entry_type);
    take_effect(s, manual.debt_account_id, manual.entry_type, manual.amount);
    if (manual.entry_type == "charge")
        historian::log_historian_event(s, historian::CHARGE_OBSERVATION, manual.debt_account_id,
                                       std::nullopt, std::nullopt, manual.amount,
                                       {{"merchant", manual.merchant}, {"entry_id", id}});
    // The stored row is reread so the answer carries the timestamps as stored.
    return *load_ledger_entry(s, id);
}

DebtLedgerEntry add_payment_from_checking(db::Session& s, std::int64_t transaction_id,
                                          std::int64_t debt_id, const std::string& description) {
    auto txn = s.prepare("SELECT amount, date FROM transactions WHERE id = ?");
    txn.bind(1, transaction_id);
    if (!txn.step()) throw std::logic_error("linking a transaction that does not exist");
    NewLedgerEntry e;
    e.debt_account_id = debt_id;
    e.entry_type = "payment";
    // The sign is dropped, so a checking outflow becomes a positive payment.
    e.amount = std::fabs(txn.col_double(0));
    // A transaction without a readable date (never one the API stores) is paid today.
    const auto date = txn.is_null(1)
                          ? std::nullopt
                          : parse_iso_date(std::string_view(txn.col_text(1)).substr(0, 10));
    e.entry_date = format_iso_date(date ? *date : today());
    // Resetting ends the read before the writes below and leaves the cached handle idle for reuse.
    txn.reset();
    e.description = description;
    const std::int64_t id = insert_ledger_entry(s, e);
    insert_link(s, transaction_id, id, e.entry_type);
    take_effect(s, debt_id, e.entry_type, e.amount);
    return *load_ledger_entry(s, id);
}

// Only the link goes; the debt's balance and the entry itself stay as they are.
void unlink_entry(db::Session& s, std::int64_t entry_id) {
    auto drop = s.prepare("DELETE FROM checking_transaction_links WHERE debt_ledger_entry_id = ?");
    drop.bind(1, entry_id);
    drop.run();
    auto clear = s.prepare(
        "UPDATE debt_ledger_entries SET linked_checking_transaction_id = NULL, updated_at = ? "
        "WHERE id = ?");
    clear.bind(1, clock::db_now()).bind(2, entry_id);
    clear.run();
}

void delete_ledger_entry(db::Session& s, const DebtLedgerEntry& entry) {
    // Links go first, so none is left pointing at the deleted entry.
    auto drop = s.prepare("DELETE FROM checking_transaction_links WHERE debt_ledger_entry_id = ?");
    drop.bind(1, entry.id);
    drop.run();
    // Only manual entries have their effect undone; entries of any other source leave the balance
    // as it stands.
    if (entry.source_type == SOURCE_MANUAL)
        take_effect(s, entry.debt_account_id, entry.entry_type, entry.amount, true);
    auto del = s.prepare("DELETE FROM debt_ledger_entries WHERE id = ?");
    del.bind(1, entry.id);
    del.run();
}

Json linkable_transactions(db::Session& s, const DebtAccount& debt) {
    Json out = Json::array();
    // A debt with no linked account has no transactions to offer.
    if (!debt.linked_account_id) return out;
    auto st = s.prepare(
        "SELECT t.id, t.date, t.amount, t.type, t.description, t.merchant, EXISTS (SELECT 1 FROM "
        "checking_transaction_links l WHERE l.checking_transaction_id = t.id) "
        "FROM transactions t WHERE t.account_id = ? ORDER BY t.date DESC, t.id DESC LIMIT 50");
    st.bind(1, *debt.linked_account_id);
    while (st.step()) {
        // Only the 50 newest transactions are read and the linked ones are then skipped, so the
        // list can hold fewer than 50 even when older unlinked ones exist.
        if (st.col_int(6) != 0) continue;
        // The amount is rounded to cents, and col_json keeps the type column as stored, null
        // included.
        out.push_back({{"id", st.col_int(0)},
                       {"date", iso_date_or_null(st.col_opt_text(1))},
                       {"amount", round_to(st.col_double(2), 2)},
                       {"type", st.col_json(3)},
                       {"description", st.col_text(4)},  // "" when null
                       {"merchant", st.col_text(5)}});
    }
    return out;
}

}  // namespace tillhaven::debt
