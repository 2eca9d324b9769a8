// OFX/QFX (SGML and XML alike, read with two patterns) and QIF.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "bank_importer/categorizer.h"
#include "bank_importer/parsers.h"
#include "bank_importer/unicode_text.h"
#include "common/json.h"
#include "common/money.h"

namespace tillhaven::bank {

namespace {

// The next occurrence of an ASCII tag at or after `from`, ignoring letter case.
size_t find_tag(std::string_view text, std::string_view tag, size_t from) {
    // Lower-cases ASCII letters only, so other bytes must match exactly. The tag must not be
    // empty, since its first character is read.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const char first_lower = lower(tag[0]);
    for (size_t i = from; i + tag.size() <= text.size(); ++i) {
        if (lower(text[i]) != first_lower) continue;
        size_t k = 1;
        while (k < tag.size() && lower(text[i + k]) == lower(tag[k])) ++k;
        if (k == tag.size()) return i;
    }
    return std::string_view::npos;
}

// The value after the tag: up to the next "<" or line break.
std::string_view value_at(std::string_view text, size_t value_start) {
    // Ending at "<" serves XML, where a closing tag follows, and a line break serves SGML, where
    // it may not. "<TRNAMT>-12.50</TRNAMT>" and "<TRNAMT>-12.50" on its own line both give
    // "-12.50".
    size_t end = text.find_first_of("<\r\n", value_start);
    return text.substr(value_start, end == std::string_view::npos ? end : end - value_start);
}

// A number as the files write it; anything that is not a finite number is none.
std::optional<double> finite_number(std::string_view text) {
    // Text that number_from_text rejects with std::invalid_argument gives nullopt, and so does an
    // inf or NaN result.
    try {
        double v = number_from_text(text);
        if (std::isfinite(v)) return v;
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

std::string upper_ascii_copy(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Copies the fields that parse_rich_description found onto the record; the OFX and QIF paths both
// use it.
void apply_rich(ParsedRecord& rec, const RichDescription& rich) {
    rec.merchant = rich.merchant;
    rec.mcc.set(rich.mcc);
    rec.card_last4.set(rich.card_last4);
}

}  // namespace

// Fields and blocks are found as literal tags ignoring case, which is what the patterns
// <NAME>([^<\r\n]*) and <STMTTRN>(.*?)</STMTTRN> say, without a regular-expression engine.
std::string _ofx_field(std::string_view block, std::string_view name) {
    std::string tag;
    tag.reserve(name.size() + 2);
    tag.push_back('<');
    tag.append(name);
    tag.push_back('>');
    size_t at = find_tag(block, tag, 0);
    // Only the first occurrence in block counts, and an absent tag and an empty value both give an
    // empty string.
    return at == std::string_view::npos ? std::string() : strip(value_at(block, at + tag.size()));
}

ParseResult _parse_ofx(std::string_view text, std::vector<std::string> warnings) {
    ParseResult result;
    result.warnings = std::move(warnings);
    // Searched across the whole file, so the first ORG anywhere names the bank. An empty or absent
    // one falls back to the format name.
    std::string org = _ofx_field(text, "ORG");
    result.bank = org.empty() ? "OFX/QFX" : org;

    // Each stretch from <STMTTRN> to the next </STMTTRN>, ignoring case, across lines.
    std::vector<std::string_view> blocks;
    static constexpr std::string_view kOpen = "<STMTTRN>", kClose = "</STMTTRN>";
    for (size_t pos = 0;;) {
        size_t open = find_tag(text, kOpen, pos);
        if (open == std::string_view::npos) break;
        // The close is looked for only after the open, and a block with no close ends the scan. A
        // second <STMTTRN> before the close stays inside the first block.
        size_t close = find_tag(text, kClose, open + kOpen.size());
        if (close == std::string_view::npos) break;
        blocks.push_back(text.substr(open + kOpen.size(), close - open - kOpen.size()));
        pos = close + kClose.size();
    }
    if (blocks.empty()) {
        static const std::string kNoBlocks = "No <STMTTRN> transactions found in OFX file";
        result.warnings.push_back(kNoBlocks);
        return result;
    }

    // The first BALAMT after a <LEDGERBAL> tag.
    std::optional<double> ledger;
    // 11 and 8 are the lengths of "<LEDGERBAL>" and "<BALAMT>". An unreadable amount leaves no
    // ledger and so no running balances.
    if (size_t l = find_tag(text, "<LEDGERBAL>", 0); l != std::string_view::npos) {
        if (size_t b = find_tag(text, "<BALAMT>", l + 11); b != std::string_view::npos)
            if (auto v = finite_number(strip(value_at(text, b + 8)))) ledger = round_to(*v, 2);
    }

    std::vector<double> signed_amounts;
    signed_amounts.reserve(blocks.size());
    result.records.reserve(blocks.size());
    int skipped = 0;
    for (std::string_view block : blocks) {
        auto date = _parse_ofx_date(_ofx_field(block, "DTPOSTED"));
        std::string amount_text = _ofx_field(block, "TRNAMT");
        // An empty TRNAMT counts as unreadable. An unreadable TRNAMT or a bad DTPOSTED skips the
        // block and is counted, not fatal.
        auto amount = amount_text.empty() ? std::nullopt : finite_number(amount_text);
        if (!date || !amount) {
            ++skipped;
            continue;
        }
        std::string memo = _ofx_field(block, "MEMO");
        // MEMO is used, and NAME only when MEMO is absent or empty.
        std::string description = memo.empty() ? _ofx_field(block, "NAME") : memo;
        RichDescription rich = parse_rich_description(description);
        ParsedRecord rec;
        // A date found inside the description replaces DTPOSTED as the record's date, while
        // posted_date below keeps the DTPOSTED one.
        rec.date = rich.true_date ? *rich.true_date : *date;
        rec.description = description;
        rec.amount = std::fabs(*amount);
        // The sign moves into type, and zero counts as credit.
        rec.type = *amount >= 0 ? "credit" : "debit";
        rec.category = auto_category(description, rich.mcc ? std::string_view(*rich.mcc) : "");
        apply_rich(rec, rich);
        rec.posted_date = *date;
        rec.fitid = _ofx_field(block, "FITID");
        rec.source = "qfx";
        result.records.push_back(std::move(rec));
        // Pushed only for kept blocks, so signed_amounts stays index-aligned with result.records.
        signed_amounts.push_back(*amount);
    }
    if (skipped > 0)
        result.warnings.push_back("Skipped " + std::to_string(skipped) +
                                  " OFX transactions with missing date or amount");

    if (ledger && !result.records.empty()) {
        std::vector<size_t> order(result.records.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Dates are ISO strings, so text order is date order, and the stable sort keeps file order
        // within a day.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return result.records[a].date < result.records[b].date;
        });
        std::vector<ParsedRecord> sorted;
        std::vector<double> amounts;
        sorted.reserve(order.size());
        amounts.reserve(order.size());
        for (size_t i : order) {
            sorted.push_back(std::move(result.records[i]));
            amounts.push_back(signed_amounts[i]);
        }
        // The ledger balance is the balance after the last row; each earlier row's balance is
        // the next row's less the next row's movement.
        double running = *ledger;
        sorted.back().running_balance = round_to(running, 2);
        // Walks i from size minus 2 down to 0 and does nothing for a single record. With ledger
        // 100 and sorted amounts -20 then +50, the last row gets 100 and the first gets 100 - 50 =
        // 50.
        for (size_t i = sorted.size() - 1; i-- > 0;) {
            running -= amounts[i + 1];
            sorted[i].running_balance = round_to(running, 2);
        }
        // Records come out sorted by date only when a ledger balance was found; otherwise they
        // stay in file order.
        result.records = std::move(sorted);
    }
    return result;
}

ParseResult _parse_qif(std::string_view text, std::vector<std::string> warnings) {
    ParseResult result;
    result.bank = "Quicken QIF";
    result.warnings = std::move(warnings);

    // Holds the record being read, keyed by each line's first character. A repeated code
    // overwrites the earlier value, so the last one wins.
    std::map<char, std::string> record;
    // True from an !Account line until ^ or !Type:, so the account block's lines are skipped
    // rather than collected as transaction fields.
    bool in_account_header = false;
    int skipped = 0;

    auto evaluate = [&] {
        auto field = [&](char code) {
            auto it = record.find(code);
            return it == record.end() ? std::string() : it->second;
        };
        auto date = _parse_qif_date(field('D'));
        std::string amount_text;
        // Commas and dollar signs are removed, so "-1,234.50" reads as -1234.5. A blank amount
        // gives none, and the record is skipped.
        for (char c : field('T'))
            if (c != ',' && c != '$') amount_text += c;
        std::optional<double> amount;
        if (!strip(amount_text).empty()) amount = finite_number(amount_text);
        if (!date || !amount) {
            ++skipped;
            return;
        }
        const double value = *amount;
        const std::string payee = field('P'), memo = field('M');
        std::string description = payee.empty() ? memo : payee;
        // The memo is appended when both exist and differ: payee "Coffee Co" and memo "latte" give
        // "Coffee Co latte". With no payee, the memo alone is the description.
        if (!memo.empty() && memo != description) description = strip(description + " " + memo);
        std::string raw = field('L');
        // Brackets around the category are dropped, so "[Savings]" becomes "Savings".
        if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']')
            raw = raw.substr(1, raw.size() - 2);
        RichDescription rich = parse_rich_description(description);
        ParsedRecord rec;
        rec.date = rich.true_date ? *rich.true_date : *date;
        rec.description = description;
        rec.amount = std::fabs(value);
        rec.type = value >= 0 ? "credit" : "debit";
        // The file's own category is used ahead of auto_category.
        rec.category =
            !raw.empty() ? normalize_qif_category(raw)
                         : auto_category(description, rich.mcc ? std::string_view(*rich.mcc) : "");
        rec.raw_category = raw;
        // Cleared marks *, X and R match in any case.
        std::string cleared = upper_ascii_copy(strip(field('C')));
        rec.cleared = cleared == "*" || cleared == "X" || cleared == "R";
        apply_rich(rec, rich);
        rec.posted_date = *date;
        rec.source = "qif";
        result.records.push_back(std::move(rec));
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (end == std::string_view::npos) {
            pos = text.size();
        } else {
            pos = end + 1;
            // A CRLF pair is consumed as one break, and a lone CR or LF also ends a line.
            if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        }
        if (line.empty()) continue;
        if (line.starts_with("!Account")) {
            in_account_header = true;
            continue;
        }
        if (in_account_header) {
            if (line == "^" || line.starts_with("!Type:")) in_account_header = false;
            continue;
        }
        if (line.starts_with("!")) continue;
        if (line == "^") {
            // A record is evaluated only when ^ closes it, so fields after the last ^ are never
            // evaluated.
            if (!record.empty()) evaluate();
            record.clear();
            continue;
        }
        record[line[0]] = strip(line.substr(1));
    }
    if (skipped > 0)
        result.warnings.push_back("Skipped " + std::to_string(skipped) +
                                  " QIF transactions with missing date or amount");
    return result;
}

}  // namespace tillhaven::bank
