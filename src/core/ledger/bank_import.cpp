#include "core/ledger/bank_import.h"

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "bank_importer/import_rules.h"
#include "bank_importer/unicode_text.h"
#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/money.h"
#include "common/text.h"
#include "core/ledger/accounts.h"
#include "core/ledger/transactions.h"

namespace tillhaven::ledger {

namespace {

const Logger& log() {
    return get_logger("tillhaven");
}

// A text field of a record: missing or null reads as `fallback`; any other kind is an error.
std::string text_field(const Json& r, const char* key, const std::string& fallback = "") {
    auto it = r.find(key);
    if (it == r.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return it->get<std::string>();
}

std::string iso_date_field(const Json& r, const char* key) {
    std::string text = text_field(r, key);
    auto d = parse_iso_date(text);
    if (!d) throw std::invalid_argument("invalid " + std::string(key) + ": '" + text + "'");
    return format_iso_date(*d);
}

}  // namespace

std::int64_t import_account(db::Session& s, const std::string& name) {
    auto find = s.prepare("SELECT id FROM accounts WHERE name = ? ORDER BY id LIMIT 1");
    find.bind(1, name);
    if (find.step()) return find.col_int(0);
    find.reset();
    return insert_account(s, name, "checking");
}

namespace {

// The account's stored rows that the fuzzy rule could match, by day, type and amount. The rows
// of one day, type and whole-dollar range are read once, the first time a record needs them;
// rows stored by this import are added as they are stored. Amounts from 2^52 up, where a double
// no longer holds every half cent and a dollar step may not move, are looked up in the ledger
// directly instead: such rows are rare.
class LedgerIndex {
  public:
    LedgerIndex(db::Session& s, std::int64_t account_id) : s_(s), account_id_(account_id) {}

    // Same day and type, an amount within half a cent, and a description that matches.
    bool has_match(const ImportRecord& r) {
        if (r.normalized.empty()) return false;
        const double low = r.amount - 0.005, high = r.amount + 0.005;
        const size_t chars = bank::char_length(r.normalized);
        if (!(high < kIndexedBelow)) return direct_match(r, low, high, chars);
        for (double dollars = std::floor(low); dollars <= high; dollars += 1) {
            Amounts& amounts = load(r.date, r.type, dollars);
            for (auto it = amounts.lower_bound(low); it != amounts.end() && it->first <= high; ++it)
                if (it->second.matches(r.normalized, chars)) return true;
        }
        return false;
    }

    // A row stored for `r` whose type column holds the text `stored_type`.
    void add(const ImportRecord& r, const std::string& stored_type) {
        if (!(r.amount < kIndexedBelow) || r.normalized.empty()) return;
        auto window = windows_.find(key(r.date, stored_type, std::floor(r.amount)));
        // A window not read yet will be read with this row in it.
        if (window == windows_.end()) return;
        window->second[r.amount].add(r.normalized);
    }

  private:
    static constexpr double kIndexedBelow = 4503599627370496.0;  // 2^52

    // Normalized descriptions of the rows with one exact amount. Stored rows are normalized
    // only when a record of their day, type and amount comes along: most never need it.
    struct Texts {
        std::set<std::string, std::less<>> sorted;
        std::set<size_t> lengths;  // byte lengths present
        std::vector<std::string> unread;

        void add(std::string text) {
            if (text.empty()) return;
            lengths.insert(text.size());
            sorted.insert(std::move(text));
        }
        void normalize_unread() {
            for (const std::string& raw : unread) add(bank::normalize_description(raw));
            std::vector<std::string>().swap(unread);
        }
        // The fuzzy rule, looked up rather than tried row by row: equal texts, or the shorter
        // (the stored one when the lengths are equal) of at least 20 characters starting the
        // longer.
        bool matches(const std::string& text, size_t chars) {
            normalize_unread();
            if (sorted.count(text)) return true;
            // A stored text that the record's starts with.
            for (size_t len : lengths) {
                if (len >= text.size()) break;
                if (len < 20) continue;
                const std::string_view head(text.data(), len);
                if (sorted.count(head) && bank::char_length(head) >= 20) return true;
            }
            // A stored text that starts with the record's.
            if (chars >= 20)
                for (auto it = sorted.upper_bound(text);
                     it != sorted.end() && it->starts_with(text); ++it)
                    if (bank::char_length(*it) > chars) return true;
            return false;
        }
    };
    using Amounts = std::map<double, Texts>;

    // `dollars` is a whole number of magnitude below 2^52.
    static std::string key(const std::string& date, const std::string& type, double dollars) {
        std::string k = date;
        k.append(1, '\x1f').append(type).append(1, '\x1f');
        k.append(std::to_string(static_cast<std::int64_t>(dollars)));
        return k;
    }

    // The rule tried against the ledger's rows of the record's day, type and amount range as
    // SQLite compares them; rows stored by this import are already in the ledger.
    bool direct_match(const ImportRecord& r, double low, double high, size_t chars) {
        auto st = s_.prepare(
            "SELECT description FROM transactions WHERE account_id = ? AND date = ? AND type = ? "
            "AND typeof(amount) IN ('integer', 'real') AND amount >= ? AND amount <= ? "
            "AND description IS NOT NULL");
        st.bind(1, account_id_).bind(2, r.date).bind(3, r.type).bind(4, low).bind(5, high);
        Texts texts;
        while (st.step()) texts.unread.push_back(st.col_text(0));
        return texts.matches(r.normalized, chars);
    }

    // The rows of one day and type whose amount lies in [dollars, dollars + 1), read once: the
    // comparisons are SQLite's own, as the rule states them.
    Amounts& load(const std::string& date, const std::string& type, double dollars) {
        auto [it, fresh] = windows_.try_emplace(key(date, type, dollars));
        if (!fresh) return it->second;
        auto st = s_.prepare(
            "SELECT amount, description FROM transactions WHERE account_id = ? AND date = ? AND "
            "type = ? AND typeof(amount) IN ('integer', 'real') AND amount >= ? AND amount < ? "
            "AND description IS NOT NULL");
        st.bind(1, account_id_).bind(2, date).bind(3, type).bind(4, dollars).bind(5, dollars + 1);
        while (st.step()) it->second[st.col_double(0)].unread.push_back(st.col_text(1));
        return it->second;
    }

    db::Session& s_;
    std::int64_t account_id_;
    std::unordered_map<std::string, Amounts> windows_;
};

}  // namespace

std::vector<ImportRecord> read_import_records(const std::vector<Json>& records) {
    std::vector<ImportRecord> out(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        ImportRecord& x = out[i];
        x.source = &r;
        try {
            if (!r.is_object()) throw std::invalid_argument("a record is not an object");
            x.date = iso_date_field(r, "date");
            const Json amount_value = r.value("amount", Json(0));
            x.amount = std::fabs(amount_value.is_null() ? 0.0 : number_value(amount_value));
            if (!std::isfinite(x.amount)) throw std::invalid_argument("amount is not a number");
            x.description = bank::strip(text_field(r, "description"));
            auto type = r.find("type");
            x.type = type == r.end()     ? std::string("debit")
                     : type->is_string() ? type->get<std::string>()
                                         : type->dump();
            x.category = text_field(r, "category", "Other");
            x.fitid = bank::strip(text_field(r, "fitid"));
            x.skip = x.description.empty() || x.amount <= 0;
            if (!x.skip) x.normalized = bank::normalize_description(x.description);
        } catch (const std::exception& e) {
            x.error = e.what();
        }
    }
    return out;
}

ImportOutcome store_records(db::Session& s, std::int64_t account_id,
                            const std::vector<ImportRecord>& records) {
    ImportOutcome out;
    out.account_id = account_id;
    LedgerIndex ledger(s, account_id);
    // Only answers are kept: a lookup that fails is tried again by the next record.
    std::unordered_map<std::string, std::optional<std::int64_t>> categories;
    auto category_of = [&](const std::string& name) {
        auto it = categories.find(name);
        if (it != categories.end()) return it->second;
        std::optional<std::int64_t> id = find_category(s, name);
        categories.emplace(name, id);
        return id;
    };
    for (const ImportRecord& x : records) {
        try {
            if (!x.error.empty()) throw std::invalid_argument(x.error);
            if (x.skip) continue;
            const Json& r = *x.source;
            bool duplicate = false;
            if (!x.fitid.empty()) {
                auto st = s.prepare(
                    "SELECT 1 FROM transactions WHERE account_id = ? AND import_id = ? LIMIT 1");
                st.bind(1, account_id).bind(2, x.fitid);
                duplicate = st.step();
            }
            if (duplicate || ledger.has_match(x)) {
                ++out.duplicates;
                continue;
            }
            auto category_id = category_of(x.category);
            if (!category_id) category_id = category_of("other");
            if (!category_id) throw std::runtime_error("no category named Other");

            const std::string merchant = text_field(r, "merchant");
            const std::string posted = text_field(r, "posted_date");
            Json row = {{"account_id", account_id},
                        {"category_id", *category_id},
                        {"date", x.date},
                        {"description", x.description},
                        {"amount", x.amount},
                        {"type", r.value("type", Json("debit"))},
                        {"cleared", r.contains("cleared") ? truthy(r["cleared"]) : true},
                        {"memo", r.value("memo", Json(""))},
                        {"merchant", merchant.empty() ? x.description : merchant},
                        {"posted_date", posted.empty() ? x.date : iso_date_field(r, "posted_date")},
                        {"running_balance", r.value("running_balance", Json())},
                        {"mcc", r.value("mcc", Json(""))},
                        {"card_last4", r.value("card_last4", Json(""))},
                        {"import_id", x.fitid},
                        {"source", r.value("source", Json("csv"))},
                        {"check_number", r.value("check_number", Json(""))}};
            const std::int64_t row_id = insert_transaction(s, row);
            // The duplicate test compares the type column with text: a type sent as text is
            // stored as that text; any other kind is read back as the column holds it.
            auto type = r.find("type");
            if (type == r.end() || type->is_string()) {
                ledger.add(x, x.type);
            } else {
                auto st = s.prepare(
                    "SELECT type FROM transactions WHERE id = ? AND typeof(type) = 'text'");
                st.bind(1, row_id);
                if (st.step()) ledger.add(x, st.col_text(0));
            }
            ++out.created;
            out.stored.emplace_back(x.amount, x.type);
        } catch (const std::exception& e) {
            ++out.errors;
            log().warning(std::string("Row error: ") + e.what());
        }
    }
    return out;
}

}  // namespace tillhaven::ledger
