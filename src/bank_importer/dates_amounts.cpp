// Dates and amounts as banks write them.
#include <cmath>

#include "bank_importer/parsers.h"
#include "bank_importer/unicode_text.h"
#include "common/dates.h"
#include "common/json.h"

namespace tillhaven::bank {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Filled by match_format as it goes; two_digit_year tells parse_with that the year came from %y
// and still needs its century.
struct Parts {
    int year = 0, month = 0, day = 0;
    bool two_digit_year = false;
};

// Matches `text` against a date format of %m, %d, %Y, %y and literal characters. Month and day
// take one or two digits and are tried longest first, backing off when the rest does not fit.
bool match_format(std::string_view fmt, std::string_view text, Parts& p) {
    // The whole format must be used up with no text left over, so "1/5/2024x" fails every format.
    if (fmt.empty()) return text.empty();
    if (fmt[0] != '%') {
        return !text.empty() && text[0] == fmt[0] && match_format(fmt.substr(1), text.substr(1), p);
    }
    const char spec = fmt[1];
    std::string_view rest = fmt.substr(2);
    // Skips non-digits, so a day written as a blank and a digit, " 5", reads as 5.
    auto value = [&](size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i)
            if (digit(text[i])) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::vector<size_t> lengths;
    const size_t n = text.size();
    // Years take exactly four or two digits with no backing off. Under %m/%d/%y the text
    // "1/5/2024" gives year 20 and leaves "24", so that format fails and a four-digit year is
    // never read short.
    if (spec == 'Y' || spec == 'y') {
        size_t want = spec == 'Y' ? 4 : 2;
        if (n < want) return false;
        for (size_t i = 0; i < want; ++i)
            if (!digit(text[i])) return false;
        p.year = value(want);
        p.two_digit_year = spec == 'y';
        return match_format(rest, text.substr(want), p);
    }
    if (spec == 'm') {
        // Two-digit months are only 01 to 12. For "1/5/2024" the second character is "/", so only
        // the one-digit month 1 is tried.
        if (n >= 2 && ((text[0] == '1' && text[1] >= '0' && text[1] <= '2') ||
                       (text[0] == '0' && text[1] >= '1' && text[1] <= '9')))
            lengths.push_back(2);
        if (n >= 1 && text[0] >= '1' && text[0] <= '9') lengths.push_back(1);
        for (size_t len : lengths) {
            p.month = value(len);
            if (match_format(rest, text.substr(len), p)) return true;
        }
        return false;
    }
    if (spec == 'd') {
        // Days are 01 to 31 as two digits, 1 to 9 as one digit, or a blank and 1 to 9. "32" fails
        // as two digits, then leaves "2" after day 3, which the next literal must match.
        if (n >= 2 && ((text[0] == '3' && (text[1] == '0' || text[1] == '1')) ||
                       ((text[0] == '1' || text[0] == '2') && digit(text[1])) ||
                       (text[0] == '0' && text[1] >= '1' && text[1] <= '9')))
            lengths.push_back(2);
        if (n >= 1 && text[0] >= '1' && text[0] <= '9') lengths.push_back(1);
        if (n >= 2 && text[0] == ' ' && text[1] >= '1' && text[1] <= '9') lengths.push_back(2);
        for (size_t len : lengths) {
            p.day = value(len);
            if (match_format(rest, text.substr(len), p)) return true;
        }
        return false;
    }
    return false;
}

std::optional<Date> parse_with(std::string_view fmt, std::string_view text) {
    Parts p;
    if (!match_format(fmt, text, p)) return std::nullopt;
    // 00 to 68 become 2000 to 2068 and 69 to 99 become 1969 to 1999: "24" gives 2024 and "75"
    // gives 1975.
    int year = p.two_digit_year ? (p.year <= 68 ? 2000 + p.year : 1900 + p.year) : p.year;
    // The digit checks alone let 2/30 through, so the day is checked against days_in_month for
    // that year. A failure here lets _parse_date try its next format.
    if (year < 1 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > days_in_month(year, p.month))
        return std::nullopt;
    return Date{year, p.month, p.day};
}

// Accepts an optional sign, digits, and at most one point with digits after it, with at least one
// digit in all and nothing else. "-.5" and "5." pass, while ".", "1e5" and "1 000" fail.
bool is_decimal(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) ++i, ++digits;
    }
    return digits > 0 && i == t.size();
}

}  // namespace

std::optional<std::string> _parse_date(std::string_view text) {
    const std::string t = strip(text);
    if (t.empty()) return std::nullopt;
    // Month-first comes before day-first, so "03/04/2024" is March 4. "25/12/2024" fails the
    // earlier formats (month 2, then "5" is not "/"), so only %d/%m/%Y reads it, as 2024-12-25.
    for (const char* fmt : {"%m/%d/%Y", "%m/%d/%y", "%Y-%m-%d", "%Y/%m/%d", "%d/%m/%Y"})
        if (auto d = parse_with(fmt, t)) return format_iso_date(*d);
    return std::nullopt;
}

std::optional<double> _parse_amount(std::string_view text) {
    std::string t = strip(text);
    if (t.empty()) return std::nullopt;
    // Only parentheses at both ends make it negative; a leading minus is left to is_decimal and
    // number_from_text. "($1,234.50)" gives -1234.5.
    const bool negative = t.front() == '(' && t.back() == ')';
    size_t begin = 0, end = t.size();
    while (begin < end && (t[begin] == '(' || t[begin] == ')')) ++begin;
    while (end > begin && (t[end - 1] == '(' || t[end - 1] == ')')) --end;
    std::string cleaned;
    for (size_t i = begin; i < end; ++i)
        if (t[i] != '$' && t[i] != ',') cleaned += t[i];
    // Stripped again because "( 5 )" leaves blanks inside the parentheses.
    cleaned = strip(cleaned);
    if (cleaned.empty() || !is_decimal(cleaned)) return std::nullopt;
    try {
        double v = number_from_text(cleaned);
        return negative ? -v : v;
    } catch (const NumberRangeError&) {
        return std::nullopt;  // hundreds of digits: beyond any double, so no amount at all
    }
}

std::optional<std::string> _parse_ofx_date(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Cuts off fractional seconds and a bracketed zone: "20240315120000.000[-5:EST]" keeps
    // "20240315120000", of which only the first eight digits are used.
    size_t cut = text.find_first_of("[.");
    std::string t = strip(text.substr(0, cut));
    if (t.size() < 8) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (!digit(t[i])) return std::nullopt;
    Date d{std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2))};
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days_in_month(d.year, d.month))
        return std::nullopt;
    return format_iso_date(d);
}

std::optional<std::string> _parse_qif_date(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string t;
    for (char c : strip(text))
        if (c != ' ') t += c;
    // The apostrophe forms put the year after ', as in "1/5'24". Unlike _parse_date, there is no
    // day-first format here.
    for (const char* fmt : {"%m/%d/%Y", "%m/%d/%y", "%Y-%m-%d", "%m/%d'%Y", "%m/%d'%y"}) {
        if (auto d = parse_with(fmt, t)) {
            // Two-digit years already land in 1969 to 2068, so this moves only four-digit years
            // below 1950: 1/5/1949 becomes 2049-01-05.
            if (d->year < 1950) d->year += 100;
            return format_iso_date(*d);
        }
    }
    return std::nullopt;
}

}  // namespace tillhaven::bank
