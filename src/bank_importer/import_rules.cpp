/*
 * Puts imported JSON records in oldest-first order and compares descriptions for the duplicate
 * test. chronological_order flips a newest-first list, then cuts it into runs of adjacent rows
 * with the same date text. Each run of two or more goes to order_run, which rebuilds the bank's
 * sequence from running balances when it can. normalize_description feeds descriptions_match, and
 * both use two regexes built once on first use.
 */
#include "bank_importer/import_rules.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "bank_importer/regex.h"
#include "bank_importer/unicode_text.h"
#include "common/money.h"

namespace tillhaven::bank {

namespace {

// A missing or non-string date gives empty text. Such rows are left out of the direction test, and
// adjacent ones form a run of their own.
std::string date_text(const Json& r) {
    auto it = r.find("date");
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value that reads as a number (a JSON number or numeric text); nullopt otherwise.
std::optional<double> as_number(const Json& r, const char* key) {
    auto it = r.find(key);
    if (it == r.end()) return std::nullopt;
    try {
        // A value that number_value throws on counts as no number, and so does an infinite or NaN
        // one.
        double v = number_value(*it);
        if (std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Puts a same-day run in the bank's order when every row has a usable running balance.
void order_run(std::vector<Json>& run) {
    struct Row {
        Json record;
        double balance, before;
    };
    std::vector<Row> remaining;
    for (auto& r : run) {
        auto balance = as_number(r, "running_balance");
        auto amount = as_number(r, "amount");
        // A zero balance also counts as unusable.
        if (!balance || *balance == 0.0 || !amount) return;  // the run keeps its order
        std::string type =
            r.contains("type") && r["type"].is_string() ? r["type"].get<std::string>() : "debit";
        // This is the balance before the row. A debit of 20 leaving 80 started from 100, and a
        // credit subtracts instead. A missing or non-string type counts as a debit.
        double before =
            type == "debit" ? *balance + std::fabs(*amount) : *balance - std::fabs(*amount);
        remaining.push_back({r, *balance, round_to(before, 2)});
    }
    std::vector<Json> ordered;
    // Each pass takes the one row whose balance-before matches no other row's balance within half
    // a cent. With B (credit 50, balance 100, before 50) and A (debit 20, balance 80, before 100),
    // A follows B, so B goes first, then A.
    while (!remaining.empty()) {
        std::vector<size_t> first;
        for (size_t a = 0; a < remaining.size(); ++a) {
            bool follows_another = false;
            for (size_t b = 0; b < remaining.size() && !follows_another; ++b)
                if (a != b &&
                    std::fabs(remaining[a].before - round_to(remaining[b].balance, 2)) <= 0.005)
                    follows_another = true;
            if (!follows_another) first.push_back(a);
        }
        // No candidate or several means the chain is ambiguous, and the unplaced rows keep their
        // current order after the placed ones.
        if (first.size() != 1) break;
        ordered.push_back(std::move(remaining[first[0]].record));
        remaining.erase(remaining.begin() + static_cast<long>(first[0]));
    }
    for (auto& r : remaining) ordered.push_back(std::move(r.record));
    run = std::move(ordered);
}

const Regex& noise_prefix() {
    static const Regex r(R"(^\s*(withdrawal|deposit|purchase|payment)\s+)", Regex::kIgnoreCase);
    return r;
}

const Regex& blanks() {
    static const Regex r(R"(\s+)");
    return r;
}

}  // namespace

std::vector<Json> chronological_order(std::vector<Json> records) {
    if (records.size() < 2) return records;
    std::vector<std::string> dated;
    for (const auto& r : records)
        if (std::string d = date_text(r); !d.empty()) dated.push_back(d);
    // Only the first and last dated rows are compared, as text, which orders ISO dates. The list
    // is reversed, not sorted.
    if (dated.size() >= 2 && dated.front() > dated.back())
        std::reverse(records.begin(), records.end());

    std::vector<Json> out;
    out.reserve(records.size());
    for (size_t i = 0; i < records.size();) {
        size_t j = i + 1;
        const std::string day = date_text(records[i]);
        while (j < records.size() && date_text(records[j]) == day) ++j;
        std::vector<Json> run(std::make_move_iterator(records.begin() + static_cast<long>(i)),
                              std::make_move_iterator(records.begin() + static_cast<long>(j)));
        if (run.size() >= 2) order_run(run);
        for (auto& r : run) out.push_back(std::move(r));
        i = j;
    }
    return out;
}

std::string normalize_description(std::string_view description) {
    std::string text = lower_text(description);
    // Only one noise word at the very start is removed, and only when blanks follow it, so
    // "payment" alone stays.
    if (auto m = noise_prefix().search(text)) text.erase(0, m->end);
    return strip(blanks().replace_all(text, " "));
}

bool descriptions_match(std::string_view stored, std::string_view record) {
    const std::string a = normalize_description(stored);
    const std::string b = normalize_description(record);
    // Descriptions that are empty after normalization never match, not even each other.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const bool stored_shorter = char_length(a) <= char_length(b);
    const std::string& shorter = stored_shorter ? a : b;
    const std::string& longer = stored_shorter ? b : a;
    // "coffee" against "coffee shop downtown" fails because the shorter is 6 characters, under 20.
    return char_length(shorter) >= 20 && longer.starts_with(shorter);
}

}  // namespace tillhaven::bank
