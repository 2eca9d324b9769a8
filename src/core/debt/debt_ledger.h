#pragma once
// A debt's own ledger, kept by hand and independent of bank imports: charges, fees, interest and
// payments, the lines a recurring payment proposes, and the links that tie a line to the checking
// transaction that paid it. Only a real ("manual") line moves the debt's current balance; a link
// records an association and never moves money of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "core/database/session.h"
#include "core/debt/debt_account.h"

namespace tillhaven::debt {

// How a line came to be: a real line that has taken effect, a line proposed by a recurring
// payment and not yet real, or a proposed occurrence the user dismissed.
inline constexpr const char* SOURCE_MANUAL = "manual";
inline constexpr const char* SOURCE_DRAFT = "draft";
inline constexpr const char* SOURCE_SKIPPED = "skipped";

inline constexpr const char* PAYMENT_TO_CARD = "payment_to_card";
inline constexpr const char* CHARGE_FROM_CARD = "charge_from_card";

// A row of debt_ledger_entries.
struct DebtLedgerEntry {
    std::int64_t id = 0;
    std::int64_t debt_account_id = 0;
    std::string entry_type;
    double amount = 0;
    std::optional<std::string> entry_date;  // as stored
    std::string description, category, merchant;
    std::optional<std::int64_t> linked_checking_transaction_id;
    std::string source_type;
    std::optional<std::int64_t> linked_recurring_payment_id;
    std::optional<std::string> created_at, updated_at;  // stored UTC text
};

// "charge", "fee", "interest" or "payment".
bool is_entry_type(std::string_view entry_type);
// What a real line does to what is owed: + amount for a charge, interest or a fee, − amount for a
// payment.
double balance_effect(std::string_view entry_type, double amount);
// The balance once an effect is applied, rounded to cents; an unknown balance stays unknown.
std::optional<double> balance_after(std::optional<double> balance, double effect);
// The kind of link a line of this type makes with a checking transaction.
const char* link_indicator(std::string_view entry_type);

// The entry object of the API, its members written into an object the caller has begun (a list
// of thousands of lines is written as text, never built as a document; a list may add keys of its
// own after them).
void write_ledger_entry_members(JsonWriter& w, const DebtLedgerEntry& entry);
// The same object as a document, for answers of one entry.
Json serialize_ledger_entry(const DebtLedgerEntry& entry);

std::optional<DebtLedgerEntry> load_ledger_entry(db::Session& s, std::int64_t id);
// How many lines the debt has, of every source.
size_t count_debt_ledger(db::Session& s, std::int64_t debt_id);
// Visits every line of the debt, whatever its source: newest entry date first, then highest id
// first. The record passed is reused for the next line: copy what must outlive the call.
void for_each_debt_ledger_entry(db::Session& s, std::int64_t debt_id,
                                const std::function<void(const DebtLedgerEntry&)>& visit);

// A line to store; created and updated now.
struct NewLedgerEntry {
    std::int64_t debt_account_id = 0;
    std::string entry_type;
    double amount = 0;
    std::string entry_date;  // ISO date
    std::string description, category, merchant;
    std::string source_type = SOURCE_MANUAL;
    std::optional<std::int64_t> linked_recurring_payment_id;
};
std::int64_t insert_ledger_entry(db::Session& s, const NewLedgerEntry& entry);

// Moves the debt's current balance by the line's effect (reversed: undoes it). A debt that is
// gone, or whose balance is unknown, is left as it is. Part of the caller's transaction.
void take_effect(db::Session& s, std::int64_t debt_id, std::string_view entry_type, double amount,
                 bool reversed = false);

// Why a checking transaction cannot be linked.
enum class LinkRefusal { TransactionMissing, AlreadyLinked };

// Whether some ledger line already holds a link to the transaction.
bool transaction_is_linked(db::Session& s, std::int64_t transaction_id);

// A real line entered on the debt's side, optionally linked to the checking transaction that
// paid it; its effect is applied and a charge is logged to the historian. The link is checked
// before anything is stored, so a refusal leaves the transaction untouched. Never commits.
std::variant<DebtLedgerEntry, LinkRefusal> add_manual_entry(
    db::Session& s, const NewLedgerEntry& entry, std::optional<std::int64_t> transaction_id);

// The checking transaction's payment recorded on the debt: a "payment" line of the transaction's
// absolute amount on its date, linked to it, with its effect applied. The caller has checked that
// the transaction exists, the debt exists and the transaction has no link. Never commits.
DebtLedgerEntry add_payment_from_checking(db::Session& s, std::int64_t transaction_id,
                                          std::int64_t debt_id, const std::string& description);

// Removes every link of the line and clears its linked transaction; the line and its effect stay.
void unlink_entry(db::Session& s, std::int64_t entry_id);

// Removes the line with its links; a real line's effect on its debt is reversed first.
void delete_ledger_entry(db::Session& s, const DebtLedgerEntry& entry);

// The 50 most recent transactions of the debt's linked account that no line is linked to yet,
// newest first; empty when the debt has no linked account.
Json linkable_transactions(db::Session& s, const DebtAccount& debt);

}  // namespace tillhaven::debt
