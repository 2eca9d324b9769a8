/*
 * Does calendar arithmetic on Date values: parsing and formatting of date and month-key texts, and
 * conversion between dates and day counts. add_days goes through the day count, add_months goes
 * through a count of months, and today reads the local date from the application clock.
 */
#include "common/dates.h"

#include <cstdio>

#include "common/clock.h"
#include "common/text.h"

namespace tillhaven {

namespace {
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
}  // namespace

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap(year)) return 29;
    // The month is expected in 1–12; February of a leap year is handled above.
    return days[(month - 1) % 12];
}

std::optional<Date> parse_iso_date(std::string_view s) {
    Date d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !read_digits(s, 0, 4, d.year) ||
        !read_digits(s, 5, 2, d.month) || !read_digits(s, 8, 2, d.day))
        return std::nullopt;
    // Rejects year 0 and days past the month's end, so "2023-02-29" fails while "2024-02-29"
    // parses.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days_in_month(d.year, d.month))
        return std::nullopt;
    return d;
}

std::string format_iso_date(const Date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string month_key(const Date& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d", d.year, d.month);
    return buf;
}

std::optional<Date> parse_month_key(std::string_view s) {
    Date d;
    if (s.size() != 7 || s[4] != '-' || !read_digits(s, 0, 4, d.year) ||
        !read_digits(s, 5, 2, d.month) || d.month < 1 || d.month > 12)
        return std::nullopt;
    // The day keeps its default of 1.
    return d;
}

// Howard Hinnant's civil-calendar algorithms.
long days_from_civil(const Date& d) {
    // Years count from March, so the leap day falls last. Example: 1970-01-01 gives y 1969, era 4,
    // doe 135080, and 4*146097 + 135080 = 719468, so the result is 0.
    long y = d.year - (d.month <= 2 ? 1 : 0);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long mp = (d.month + 9) % 12;
    long doy = (153 * mp + 2) / 5 + d.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civil_from_days(long z) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

Date add_days(const Date& d, long days) {
    return civil_from_days(days_from_civil(d) + days);
}

Date add_months(const Date& d, int months) {
    long index = static_cast<long>(d.year) * 12 + (d.month - 1) + months;
    // Floor division keeps a negative month count in the right year.
    long y = index >= 0 ? index / 12 : (index - 11) / 12;
    int m = static_cast<int>(index - y * 12) + 1;
    // Example: 2024-01-31 plus one month is index 24289, which gives year 2024, month 2, and the
    // day clamped to 29.
    int day = std::min(d.day, days_in_month(static_cast<int>(y), m));
    return Date{static_cast<int>(y), m, day};
}

std::string add_months_to_key(std::string_view key, int months) {
    auto d = parse_month_key(key);
    // A key that does not parse comes back unchanged.
    if (!d) return std::string(key);
    return month_key(add_months(*d, months));
}

Date today() {
    DateTime now = clock::local_now();
    return Date{now.year, now.month, now.day};
}

}  // namespace tillhaven
