/*
 * Keeps the process clock. now() returns the real system time, or a fixed instant held in g_fixed
 * under g_fixed_mutex. The other readers convert that instant to UTC or local calendar fields, and
 * the formatters turn fields into text for storage, ISO output, file names and logs. Both now()
 * and set_fixed_now run the environment read through call_once first, so a later set_fixed_now
 * replaces the override and is never overwritten by it.
 */
#include "common/clock.h"

#include "common/dates.h"
#include "common/text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tillhaven {

namespace {

std::mutex g_fixed_mutex;
std::optional<clock::TimePoint> g_fixed;
std::once_flag g_env_once;

DateTime from_tm(const std::tm& tm, int micros) {
    // std::tm counts years from 1900 and months from 0.
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     micros};
}

int micros_of(clock::TimePoint t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // A negative remainder is moved into 0–999999 to pair with the floored seconds. Example: -1.5
    // s is -1500000 us, remainder -500000, result 500000, which goes with second -2.
    long long r = us % 1000000;
    if (r < 0) r += 1000000;
    return static_cast<int>(r);
}

std::optional<clock::TimePoint> local_to_timepoint(const DateTime& dt) {
    std::tm tm{};
    tm.tm_year = dt.year - 1900;
    tm.tm_mon = dt.month - 1;
    tm.tm_mday = dt.day;
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t) + std::chrono::microseconds(dt.micros);
}

void load_env_once() {
    std::call_once(g_env_once, [] {
        const char* v = std::getenv("TILLHAVEN_TEST_NOW");
        if (v && *v) {
            auto dt = parse_iso_datetime(v);
            // Only a parsable value fixes the clock; unparsable text leaves the real clock in use.
            if (dt) {
                std::lock_guard lk(g_fixed_mutex);
                g_fixed = local_to_timepoint(*dt);
            }
        }
    });
}

}  // namespace

namespace clock {

TimePoint now() {
    load_env_once();
    std::lock_guard lk(g_fixed_mutex);
    if (g_fixed) return *g_fixed;
    return std::chrono::system_clock::now();
}

DateTime to_utc(TimePoint t) {
    std::time_t tt =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return from_tm(tm, micros_of(t));
}

DateTime to_local(TimePoint t) {
    std::time_t tt =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    return from_tm(tm, micros_of(t));
}

DateTime utc_now() {
    return to_utc(now());
}
DateTime local_now() {
    return to_local(now());
}

double now_seconds() {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

std::string db_now() {
    return format_db_datetime(utc_now());
}

std::string today_iso() {
    DateTime d = local_now();
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

bool set_fixed_now(const std::optional<std::string>& local_iso) {
    load_env_once();
    std::lock_guard lk(g_fixed_mutex);
    if (!local_iso) {
        g_fixed.reset();
        return true;
    }
    auto dt = parse_iso_datetime(*local_iso);
    if (!dt) return false;
    g_fixed = local_to_timepoint(*dt);
    return g_fixed.has_value();
}

}  // namespace clock

std::string format_db_datetime(const DateTime& d) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second, d.micros);
    return buf;
}

std::string format_iso_datetime(const DateTime& d) {
    char buf[80];
    if (d.micros)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second, d.micros);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    return buf;
}

std::string format_file_stamp(const DateTime& d) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

std::string format_log_time(const DateTime& d) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second, d.micros / 1000);
    // micros / 1000 truncates to milliseconds, so 123999 us prints as ,123.
    return buf;
}

std::optional<DateTime> parse_iso_datetime(std::string_view s) {
    // A text shorter than 10 characters yields a short substring that parse_iso_date rejects.
    auto date = parse_iso_date(s.substr(0, 10));
    if (!date) return std::nullopt;
    DateTime dt{date->year, date->month, date->day};
    if (s.size() == 10) return dt;
    // Needs at least "YYYY-MM-DDTHH:MM", reading the hour from position 11 and the minute from
    // position 14; the separator may be T or a space.
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ') || !read_digits(s, 11, 2, dt.hour) ||
        s[13] != ':' || !read_digits(s, 14, 2, dt.minute))
        return std::nullopt;
    size_t pos = 16;
    if (pos < s.size() && s[pos] == ':') {
        if (!read_digits(s, pos + 1, 2, dt.second)) return std::nullopt;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            int scale = 100000;
            size_t start = pos;
            // Each digit is scaled one place lower, starting from 100000, so ".5" gives 500000
            // micros. From the seventh digit on, the scale is 0 and further digits add nothing.
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                dt.micros += (s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            if (pos == start) return std::nullopt;
        }
    }
    if (pos != s.size()) return std::nullopt;
    // Second 60 is accepted; the hour and minute limits are checked only after the whole text has
    // parsed.
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) return std::nullopt;
    return dt;
}

}  // namespace tillhaven
