/*
 * Assigns category names to bank rows and cleans up their merchant text, using fixed tables that
 * are compiled into regexes once, on first use, and kept in function-local statics. auto_category
 * tries the merchant category code map first, then the description rules in table order, and falls
 * back to "Other". parse_rich_description takes the date, code and card digits off the end of a
 * description, drops one leading transaction-type prefix and passes what is left to
 * _canonicalize_merchant. That function removes noise in repeated passes, then tries the merchant
 * rules and finally title-cases all-capital names. The category summary counts records per
 * category name into a Json object.
 */
#include "bank_importer/categorizer.h"

#include <unordered_map>

#include "bank_importer/categorizer_tables.h"
#include "bank_importer/records.h"
#include "bank_importer/regex.h"
#include "bank_importer/unicode_text.h"

namespace tillhaven::bank {

namespace {

// One compiled pattern and the name to return when it matches. Rule vectors are searched in order,
// and the first match wins, so table order sets priority.
struct Rule {
    Regex pattern;
    std::string name;
};

// The two tables store their pairs in opposite orders, so name_first picks which element is the
// name: true for the category table's (name, pattern) pairs, false for the merchant table's
// (pattern, name) pairs.
std::vector<Rule> compile_rules(const std::vector<std::pair<const char*, const char*>>& table,
                                bool name_first, Regex::Case c) {
    std::vector<Rule> rules;
    rules.reserve(table.size());
    for (const auto& [a, b] : table)
        rules.push_back({Regex(name_first ? b : a, c), name_first ? a : b});
    return rules;
}

// The description patterns are written in lower case and matched against the lower-cased
// description; matching ignoring case gives the same answers without a lowered copy.
const std::vector<Rule>& category_rules() {
    static const std::vector<Rule> r =
        compile_rules(tables::category_pattern_table(), true, Regex::kIgnoreCase);
    return r;
}

const std::vector<Rule>& merchant_rules() {
    static const std::vector<Rule> r =
        compile_rules(tables::merchant_table(), false, Regex::kIgnoreCase);
    return r;
}

const Regex& rich_tail() {
    // Matches a tail such as "Date 06/15/24 123 5942 Card 1234" at the end of the text. The groups
    // are the date, the four digits before "Card" and the card's four digits.
    static const Regex r(R"(Date\s+(\d{2}/\d{2}/\d{2})\s+\d+\s+(\d{4})\s+Card\s+(\d{4})\s*$)");
    return r;
}
const Regex& card_only() {
    // The fallback used when the description ends with "Card NNNN" but has no date tail.
    static const Regex r(R"(Card\s+(\d{4})\s*$)");
    return r;
}
const Regex& ach_tail() {
    // Removes " TYPE:" and everything after it.
    static const Regex r(R"(\s+TYPE:.*$)", Regex::kIgnoreCase);
    return r;
}

const std::vector<Regex>& leading_prefixes() {
    static const std::vector<Regex> r = [] {
        std::vector<Regex> v;
        // Longer prefixes come before the shorter ones they start with. This way "Withdrawal ACH "
        // is removed whole, rather than "Withdrawal " matching first and leaving "ACH" behind.
        for (const char* p :
             {R"(^Recurring Withdrawal CHECK CARD TRAN\s+)", R"(^Withdrawal CHECK CARD TRAN\s+)",
              R"(^Withdrawal Adjustment Credit Voucher\s+)", R"(^Withdrawal POS #\d+\s+)",
              R"(^Withdrawal at ATM #\d+\s+)", R"(^Recurring Withdrawal ACH\s+)",
              R"(^Withdrawal ACH\s+)", R"(^Deposit ACH\s+)", R"(^Recurring Withdrawal\s+)",
              R"(^Withdrawal\s+)", R"(^Deposit\s+)"})
            v.emplace_back(p, Regex::kIgnoreCase);
        return v;
    }();
    return r;
}

struct Noise {
    Regex pattern;
    const char* with;
};

const std::vector<Noise>& noise_patterns() {
    static const std::vector<Noise> r = [] {
        // The patterns run in this order, each one working on the previous one's output. One
        // removal can expose text that an earlier pattern would now match, which is why
        // _strip_noise repeats the whole list.
        std::vector<Noise> v;
        v.push_back({Regex(R"(\s+[A-Z]{2}\s*$)"), ""});
        v.push_back({Regex(R"(\s*\d{3}[-\s]\d{3,}[-\s]?\d{0,4}\s*)"), " "});
        v.push_back(
            {Regex(
                 R"(\s+\d{1,5}\s+[A-Z][A-Z\s]+(?:RD|ROAD|ST|STREET|BLVD|DR|DRIVE|AVE|AVENUE|WAY|LANE|LN|CHAPEL|HWY)(?:\s+[A-Z]+)?(?:\s+\d+)?)",
                 Regex::kIgnoreCase),
             ""});
        v.push_back({Regex(R"(\s*#?\s*0*\d{3,6}\s*\*?)"), " "});
        v.push_back(
            {Regex(R"(\s+(?:[\w.]+\.(?:com|net|org)(?:[/\w-]+)?)\s*$)", Regex::kIgnoreCase), ""});
        v.push_back({Regex(R"(^(?:TST\*|SQ\s*\*|VC\*|IN\s*\*|CKE\*|DD\s*\*|POS\s*\d+)\s*)",
                           Regex::kIgnoreCase),
                     ""});
        v.push_back({Regex(R"(\s+[A-Z]\s*$)"), ""});
        return v;
    }();
    return r;
}

const Regex& blank_runs() {
    static const Regex r(R"(\s+)");
    return r;
}

}  // namespace

const std::string* mcc_category(std::string_view mcc) {
    // Built once from tables::mcc_table with each name copied into the map. The returned pointer
    // therefore stays valid for the rest of the program, and nullptr means the code is not in the
    // table.
    static const std::unordered_map<std::string_view, std::string> owned = [] {
        std::unordered_map<std::string_view, std::string> m;
        for (const auto& [code, name] : tables::mcc_table()) m.emplace(code, std::string(name));
        return m;
    }();
    auto it = owned.find(mcc);
    return it == owned.end() ? nullptr : &it->second;
}

std::string auto_category(std::string_view description, std::string_view mcc) {
    if (!mcc.empty())
        if (const std::string* c = mcc_category(mcc)) return *c;
    // Checked once and passed to every rule, so each rule does not test the text again.
    const bool ascii = Regex::is_ascii(description);
    for (const auto& rule : category_rules())
        if (rule.pattern.found_in(description, ascii)) return rule.name;
    return "Other";
}

std::string _strip_noise(std::string_view merchant) {
    std::string text(merchant);
    // At most three passes. Each pass applies every noise pattern, collapses whitespace runs to
    // one space and trims. The loop stops early once a pass changes nothing.
    for (int pass = 0; pass < 3; ++pass) {
        std::string next = text;
        for (const auto& n : noise_patterns()) next = n.pattern.replace_all(next, n.with);
        next = strip(blank_runs().replace_all(next, " "));
        if (next == text) break;
        text = std::move(next);
    }
    return text;
}

std::string _canonicalize_merchant(std::string_view merchant) {
    // Empty input comes back unchanged without running the rules.
    if (merchant.empty()) return std::string(merchant);
    std::string cleaned = _strip_noise(merchant);
    const bool ascii = Regex::is_ascii(cleaned);
    for (const auto& rule : merchant_rules())
        if (rule.pattern.found_in(cleaned, ascii)) return rule.name;
    const size_t length = char_length(cleaned);
    // The length is counted in characters, not bytes. Only all-capital names of 3 to 40 characters
    // are title-cased.
    if (is_all_capitals(cleaned) && length >= 3 && length <= 40) return title_case(cleaned);
    // If noise removal left nothing, the merchant text as given is returned instead of an empty
    // name.
    return cleaned.empty() ? std::string(merchant) : cleaned;
}

RichDescription parse_rich_description(std::string_view description) {
    RichDescription out;
    const std::string desc = strip(description);
    std::string work = desc;
    // Every text below is a piece of the description: plain ASCII when the description is.
    const bool ascii = Regex::is_ascii(desc);
    if (auto m = rich_tail().search(work, 0, ascii)) {
        std::string date = m->group(work, 0);  // MM/DD/YY
        // For example, "06/15/24" gives substr(6,2) "24", substr(0,2) "06" and substr(3,2) "15",
        // so the result is "2024-06-15".
        out.true_date =
            "20" + date.substr(6, 2) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2);
        out.mcc = m->group(work, 1);
        out.card_last4 = m->group(work, 2);
        // The text is cut at the start of the match, so the later steps never see the tail.
        work = rstrip(work.substr(0, m->begin));
    } else if (auto c = card_only().search(work, 0, ascii)) {
        out.card_last4 = c->group(work, 0);
        work = rstrip(work.substr(0, c->begin));
    }
    // The TYPE: tail is removed after the card tail has been cut off.
    work = rstrip(ach_tail().replace_all(work, ""));
    for (const auto& prefix : leading_prefixes()) {
        // Anchored at the start: a match is one non-empty stretch at position 0.
        auto m = prefix.search(work, 0, ascii);
        if (m && m->end > m->begin) {
            work = strip(std::string_view(work).substr(m->end));
            // Only the first prefix that matches is removed.
            break;
        }
    }
    std::string merchant_text = strip(work);
    // When removing the tail and prefix leaves nothing, the whole stripped description is
    // canonicalized instead.
    out.merchant = _canonicalize_merchant(merchant_text.empty() ? desc : merchant_text);
    return out;
}

std::string normalize_qif_category(std::string_view label) {
    if (label.empty()) return std::string(label);
    const std::string key = lower_text(strip(label));
    const auto& table = tables::qif_table();
    // Only the first colon splits. For "Auto:Fuel" the key is "auto:fuel": the child "fuel" is
    // looked up first, then the parent "auto". If neither is found, the label is returned exactly
    // as given, untrimmed.
    if (size_t colon = key.find(':'); colon != std::string::npos) {
        std::string_view parent = std::string_view(key).substr(0, colon);
        std::string_view child = std::string_view(key).substr(colon + 1);
        if (auto it = table.find(child); it != table.end()) return std::string(it->second);
        if (auto it = table.find(parent); it != table.end()) return std::string(it->second);
        return std::string(label);
    }
    if (auto it = table.find(key); it != table.end()) return std::string(it->second);
    return std::string(label);
}

void count_category(Json& summary, const ParsedRecord& record) {
    // A record with an empty category is counted under "Other".
    const std::string& name = record.category.empty() ? std::string("Other") : record.category;
    if (summary.contains(name))
        summary[name] = summary[name].get<int>() + 1;
    else
        summary[name] = 1;
}

Json get_category_summary(const std::vector<ParsedRecord>& records) {
    Json out = Json::object();
    for (const auto& r : records) count_category(out, r);
    return out;
}

}  // namespace tillhaven::bank
