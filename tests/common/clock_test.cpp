/*
 * Checks ISO date-time parsing and the process-wide fixed clock. The parse table accepts
 * date-only, minute, second and fractional forms, with the fraction read as microseconds. It
 * rejects a month of 13, unpadded fields, an hour past 23 and trailing text. The clock test pins
 * "now" to a local time and reads it back in local, database and UTC forms. It then clears the pin
 * with nullopt, so later tests see the real clock.
 */
#include <gtest/gtest.h>

#include "common/clock.h"

using namespace tillhaven;

TEST(Clock, ParsesIsoDateTimes) {
    struct Case {
        const char* text;
        bool valid;
        DateTime expected;
    } cases[] = {
        {"2026-03-15", true, {2026, 3, 15, 0, 0, 0, 0}},
        {"2026-03-15T10:20", true, {2026, 3, 15, 10, 20, 0, 0}},
        {"2026-03-15 10:20:30", true, {2026, 3, 15, 10, 20, 30, 0}},
        {"2026-03-15T10:20:30.5", true, {2026, 3, 15, 10, 20, 30, 500000}},
        {"2026-03-15T10:20:30.123456", true, {2026, 3, 15, 10, 20, 30, 123456}},
        {"2026-13-01", false, {}},
        {"2026-3-15", false, {}},
        {"2026-03-15T25:00", false, {}},
        {"2026-03-15x", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dt = parse_iso_datetime(c.text);
        ASSERT_EQ(dt.has_value(), c.valid);
        if (!dt) continue;
        EXPECT_EQ(format_db_datetime(*dt), format_db_datetime(c.expected));
    }
}

TEST(Clock, FixedClockDrivesLocalAndUtcForms) {
    ASSERT_TRUE(clock::set_fixed_now("2026-07-04T09:30:15"));  // TZ is America/Chicago (CDT)
    EXPECT_EQ(clock::today_iso(), "2026-07-04");
    // Chicago is UTC-5 in July, so 09:30:15 local is 14:30:15 in the database form, which also
    // carries six fraction digits.
    EXPECT_EQ(clock::db_now(), "2026-07-04 14:30:15.000000");
    EXPECT_EQ(format_iso_datetime(clock::utc_now()), "2026-07-04T14:30:15");
    EXPECT_EQ(format_file_stamp(clock::local_now()), "20260704_093015");
    ASSERT_TRUE(clock::set_fixed_now("2026-07-04T09:30:15.25"));
    EXPECT_EQ(format_iso_datetime(clock::utc_now()), "2026-07-04T14:30:15.250000");
    EXPECT_FALSE(clock::set_fixed_now("not a date"));
    clock::set_fixed_now(std::nullopt);
    EXPECT_NE(clock::today_iso(), "2026-07-04");
}
