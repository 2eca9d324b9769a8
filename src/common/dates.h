#pragma once
// Calendar dates as the API speaks them: "YYYY-MM-DD" texts and "YYYY-MM" month keys.
#include <optional>
#include <string>
#include <string_view>

namespace tillhaven {

struct Date {
    int year = 1970, month = 1, day = 1;
    auto operator<=>(const Date&) const = default;
};

// Strict "YYYY-MM-DD" with a real calendar day.
std::optional<Date> parse_iso_date(std::string_view text);
std::string format_iso_date(const Date& d);
// "YYYY-MM".
std::string month_key(const Date& d);
std::optional<Date> parse_month_key(std::string_view text);

int days_in_month(int year, int month);
// Days since 1970-01-01 and back.
long days_from_civil(const Date& d);
Date civil_from_days(long days);
Date add_days(const Date& d, long days);
// Same day of the month n months later (or earlier), clamped to the month's last day.
Date add_months(const Date& d, int months);
// The month key n months after (or before) the given one.
std::string add_months_to_key(std::string_view key, int months);

// The local date, from the application clock.
Date today();

}  // namespace tillhaven
