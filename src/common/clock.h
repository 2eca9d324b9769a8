#pragma once
// The one clock of the application. Stored DATETIME text is UTC "YYYY-MM-DD HH:MM:SS.ffffff";
// ledger windows use the local date. Tests fix the clock with TILLHAVEN_TEST_NOW (a local ISO
// date-time, read once) or, in-process, with set_fixed_now.
#include <chrono>
#include <optional>
#include <string>

namespace tillhaven {

struct DateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, micros = 0;
};

namespace clock {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();
DateTime utc_now();
DateTime local_now();
DateTime to_utc(TimePoint t);
DateTime to_local(TimePoint t);

// Seconds since the epoch as a double (for caches that count seconds).
double now_seconds();

// "2026-10-02 14:03:07.000000": the stored form of DATETIME columns (UTC).
std::string db_now();
// "YYYY-MM-DD": the local date.
std::string today_iso();

// Fixes the clock at a local date-time ("YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.ffffff]]" or with a
// space); nullopt returns to the real clock. Returns false when the text does not parse.
bool set_fixed_now(const std::optional<std::string>& local_iso);

}  // namespace clock

std::string format_db_datetime(const DateTime& dt);
// ISO 8601 without a zone mark; microseconds only when they are not zero.
std::string format_iso_datetime(const DateTime& dt);
// "YYYYMMDD_HHMMSS", the stamp in names of copies of the database.
std::string format_file_stamp(const DateTime& dt);
std::string format_log_time(const DateTime& dt);
// Parses "YYYY-MM-DD[(T| )HH:MM[:SS[.f+]]]".
std::optional<DateTime> parse_iso_datetime(std::string_view text);

}  // namespace tillhaven
