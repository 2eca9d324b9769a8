/*
 * Brings the debts linked to an account up to date after a bank import. It runs three independent
 * steps: refresh the balance, write the month's history snapshot and check the APR. Each step runs
 * through softly, which commits it alone or rolls it back and logs the error, so one failing step
 * does not stop the next. Each step fills one list of the returned DebtFollowUp, and a step that
 * fails leaves its list untouched. If the linked debts cannot be read, or there are none, nothing
 * is done.
 */
#include "core/debt/import_follow_up.h"

#include <cmath>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/money.h"
#include "common/text.h"
#include "core/debt/debts.h"
#include "core/debt/history.h"

namespace tillhaven::debt {

namespace {

const Logger& log() {
    return get_logger("tillhaven");
}

// A text field of a record: missing or null reads as empty; any other kind is an error.
std::string text_field(const Json& r, const char* key) {
    // A non-text value throws here. Inside the APR step, softly catches it, so the whole step is
    // abandoned.
    auto it = r.find(key);
    if (it == r.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return it->get<std::string>();
}

// Runs one follow-up step as its own unit of work; a failure is logged and undone.
template <class Step>
void softly(db::Session& s, const char* what, Step step) {
    try {
        step();
        s.commit();
    } catch (const std::exception& e) {
        s.rollback();
        log().warning(std::string(what) + ": " + e.what());
    }
}

double signed_amount(double amount, const std::string& type) {
    // A debit raises what is owed, and any other type lowers it: a debit of 50 gives +50, a credit
    // of 20 gives −20.
    return type == "debit" ? amount : -amount;
}

// These are matched as lowercase substrings only by the APR step. The history step uses its own
// shorter list of three phrases.
const char* const kInterestWords[] = {"interest charge",
                                      "interest charged",
                                      "finance charge",
                                      "periodic rate",
                                      "purchase interest",
                                      "cash advance interest",
                                      "balance transfer interest",
                                      "int chg",
                                      "finance chg"};

}  // namespace

DebtFollowUp follow_linked_debts(db::Session& s, std::int64_t account_id,
                                 const ledger::ImportOutcome& outcome,
                                 const std::vector<Json>& records) {
    DebtFollowUp f;
    std::vector<DebtAccount> debts;
    try {
        debts = load_linked_active_debts(s, account_id);
    } catch (const std::exception& e) {
        log().warning(std::string("Linked debts could not be read: ") + e.what());
        return f;
    }
    if (debts.empty()) return f;

    softly(s, "Balance auto-update failed", [&] {
        Json updates = Json::array();
        auto newest = s.prepare(
            "SELECT running_balance FROM transactions WHERE account_id = ? AND running_balance "
            "IS NOT NULL AND running_balance != 0 ORDER BY date DESC, id DESC LIMIT 1");
        newest.bind(1, account_id);
        std::optional<double> bank_balance;
        // The newest nonzero bank-reported balance, ordered by date and then id, is used for every
        // linked debt alike.
        if (newest.step()) bank_balance = round_to(newest.col_double(0), 2);
        newest.reset();
        double total = 0.0;
        for (const auto& [amount, type] : outcome.stored) total += signed_amount(amount, type);
        for (const DebtAccount& d : debts) {
            std::optional<double> next = bank_balance;
            // The fallback applies only when there is no bank balance and the stored rows net to
            // more than a cent. Example: a current balance of 500 with a stored debit of 120 and a
            // credit of 20 gives a total of 100, so next is 600.
            if (!next && !outcome.stored.empty() && std::fabs(total) > 0.01)
                next = round_to(d.current_balance.value_or(0.0) + total, 2);
            if (!next) continue;
            // A change of a cent or less is skipped and not reported as an update.
            if (d.current_balance && std::fabs(*d.current_balance - *next) <= 0.01) continue;
            set_current_balance(s, d.id, *next);
            updates.push_back({{"debt_id", d.id},
                               {"debt_name", d.name},
                               {"old_bal", d.current_balance ? Json(*d.current_balance) : Json()},
                               {"new_bal", *next}});
        }
        f.balance_updates = std::move(updates);
    });

    softly(s, "B6b historian auto-write failed", [&] {
        Json written = Json::array();
        struct Row {
            std::string date;
            double amount;
            std::string type;
            std::optional<double> running_balance;
            std::string description;
            std::optional<std::int64_t> category_id;
        };
        std::vector<Row> rows;
        // Every transaction of the account is read, newest first. The top row's date supplies both
        // the snapshot month and the period end.
        auto st = s.prepare(
            "SELECT date, amount, type, running_balance, description, category_id FROM "
            "transactions WHERE account_id = ? ORDER BY date DESC, id DESC");
        st.bind(1, account_id);
        while (st.step())
            rows.push_back({st.col_text(0), st.col_double(1),
                            st.is_null(2) ? std::string() : st.col_text(2), st.col_opt_double(3),
                            st.is_null(4) ? std::string() : st.col_text(4), st.col_opt_int(5)});
        if (rows.empty()) return;
        const Row& top = rows.front();
        const std::string period_end = top.date;
        const std::string month = top.date.substr(0, 7);
        double balance = 0.0;
        if (top.running_balance && *top.running_balance != 0.0) {
            balance = round_to(*top.running_balance, 2);
        } else {
            // With no usable running balance, the balance is the signed sum over all rows of every
            // month, not only the top month.
            for (const Row& r : rows) balance += signed_amount(r.amount, r.type);
            balance = round_to(balance, 2);
        }
        std::optional<std::int64_t> interest_category;
        {
            // When a category named "interest" exists (case-insensitive, lowest id), only that
            // category counts as interest. Otherwise description phrases decide.
            auto c = s.prepare(
                "SELECT id FROM categories WHERE lower(name) = 'interest' ORDER BY id LIMIT 1");
            if (c.step()) interest_category = c.col_int(0);
        }
        double payment = 0.0, interest = 0.0;
        for (const Row& r : rows) {
            // The "YYYY-MM" prefix test keeps only the rows of the top row's month.
            if (!r.date.starts_with(month)) continue;
            // A credit counts only as a payment, and a debit may count only as interest; any other
            // type counts toward neither.
            if (r.type == "credit") payment += r.amount;
            if (r.type != "debit") continue;
            if (interest_category) {
                if (r.category_id == interest_category) interest += r.amount;
            } else {
                std::string d = to_lower(r.description);
                if (d.find("interest charge") != std::string::npos ||
                    d.find("finance charge") != std::string::npos ||
                    d.find("interest charged") != std::string::npos)
                    interest += r.amount;
            }
        }
        payment = round_to(payment, 2);
        interest = round_to(interest, 2);
        for (const DebtAccount& d : debts) {
            const double min_payment = round_to(d.minimum_payment.value_or(0.0), 2);
            // A debt with no rate on file records an APR of 0.
            const double apr = d.interest_rate.value_or(0.0);
            HistorySnapshot snap;
            snap.debt_id = d.id;
            snap.month = month;
            snap.balance = balance;
            snap.payment = payment;
            snap.min_payment = min_payment;
            snap.apr = apr;
            // A month without interest on file keeps what a reconciled statement recorded.
            snap.has_interest_charged = interest > 0;
            snap.interest_charged = interest;
            // The period end is always sent, so each import overwrites it with the newest
            // transaction date.
            snap.has_statement_period_end = true;
            snap.statement_period_end = period_end;
            save_history_snapshot(s, snap);
            written.push_back({{"debt_id", d.id},
                               {"debt_name", d.name},
                               {"month", month},
                               {"balance", balance},
                               {"interest", interest}});
        }
        f.history_written = std::move(written);
    });

    softly(s, "APR detection failed", [&] {
        std::vector<const Json*> charges;
        for (const Json& r : records) {
            if (!r.is_object()) continue;
            // A record without a type is treated as a debit.
            const Json type = r.value("type", Json("debit"));
            if (type != "debit") continue;
            const std::string d = to_lower(text_field(r, "description"));
            for (const char* w : kInterestWords)
                if (d.find(w) != std::string::npos) {
                    charges.push_back(&r);
                    break;
                }
        }
        if (charges.empty()) return;
        double charge = 0.0;
        bool any = false;
        for (const Json* r : charges) {
            double a = number_value(r->value("amount", Json(0)));
            // The charge is the largest amount among the matched records.
            if (!any || a > charge) charge = a;
            any = true;
        }
        if (charge <= 0) return;
        std::optional<double> statement_basis;
        // The basis comes from the first matched record with a nonzero running balance, plus the
        // charge. Example: a charge of 25 and a running balance of 2475 give a basis of 2500, so
        // the implied rate is 25/2500×12×100 = 12.00.
        for (const Json* r : charges) {
            auto it = r->find("running_balance");
            if (it == r->end() || it->is_null()) continue;
            double rb = number_value(*it);
            if (rb != 0.0) {
                statement_basis = rb + charge;
                break;
            }
        }
        Json alerts = Json::array();
        for (const DebtAccount& d : debts) {
            std::optional<double> basis = statement_basis;
            if (!basis) {
                // The balance is read again rather than taken from d, so it reflects what the
                // balance step has just committed.
                auto cur = s.prepare("SELECT current_balance FROM debt_accounts WHERE id = ?");
                cur.bind(1, d.id);
                if (cur.step()) basis = cur.col_opt_double(0);
            }
            if (!basis || *basis <= 0) continue;
            const double implied = round_to(charge / *basis * 12 * 100, 2);
            const double stored = d.interest_rate.value_or(0.0);
            // An alert is raised only when the implied rate differs from the stored one by more
            // than one percentage point; a missing stored rate counts as 0.
            if (std::fabs(implied - stored) <= 1.0) continue;
            alerts.push_back({{"debt_id", d.id},
                              {"debt_name", d.name},
                              {"stored_apr", stored},
                              {"implied_apr", implied},
                              {"interest_charge", charge},
                              {"basis_balance", round_to(*basis, 2)},
                              {"month", text_field(*charges.front(), "date").substr(0, 7)}});
        }
        f.apr_alerts = std::move(alerts);
    });
    return f;
}

}  // namespace tillhaven::debt
