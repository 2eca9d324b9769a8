/*
 * Checks calendar dates. Parsing accepts only zero-padded, real days. Month arithmetic clamps the
 * day to the target month's length, and day arithmetic crosses month and year ends. Day numbers
 * count from 1970-01-01, and year-month keys wrap across years. The last test pins the shared
 * clock and clears it afterwards.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/dates.h"

using namespace tillhaven;

TEST(Dates, ParsesOnlyRealCalendarDays) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024-02-29", true}, {"2023-02-29", false},  {"2026-04-31", false}, {"2026-12-31", true},
        {"2026-1-05", false}, {"2026-01-05 ", false}, {"20260105", false},   {"0000-01-01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = parse_iso_date(c.text);
        ASSERT_EQ(d.has_value(), c.valid);
        if (d) {
            EXPECT_EQ(format_iso_date(*d), c.text);
        }
    }
}

TEST(Dates, ArithmeticAcrossMonthsYearsAndLeapDays) {
    Date d{2024, 1, 31};
    EXPECT_EQ(format_iso_date(add_months(d, 1)), "2024-02-29");
    EXPECT_EQ(format_iso_date(add_months(d, 13)), "2025-02-28");
    EXPECT_EQ(format_iso_date(add_months(d, -2)), "2023-11-30");
    // January 31 plus 30 days passes the 29 days of February 2024 and lands on March 1.
    EXPECT_EQ(format_iso_date(add_days(d, 30)), "2024-03-01");
    // Going back 90 days from 2026-03-01 crosses 28 days of February, 31 of January and 31 of
    // December, ending on 2025-12-01.
    EXPECT_EQ(format_iso_date(add_days(Date{2026, 3, 1}, -90)), "2025-12-01");
    EXPECT_EQ(days_from_civil(Date{1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil(Date{2026, 12, 15}) - days_from_civil(Date{2026, 1, 1}), 348);
    EXPECT_EQ(add_months_to_key("2026-11", 3), "2027-02");
    EXPECT_EQ(add_months_to_key("2026-01", -1), "2025-12");
    EXPECT_EQ(month_key(Date{2026, 7, 4}), "2026-07");
    EXPECT_FALSE(parse_month_key("2026-13").has_value());
}

TEST(Dates, TodayIsTheLocalDate) {
    clock::set_fixed_now("2026-01-01T00:30:00");  // 06:30 UTC: the local date counts
    EXPECT_EQ(format_iso_date(today()), "2026-01-01");
    clock::set_fixed_now(std::nullopt);
}
