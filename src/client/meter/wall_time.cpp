/*
 * Reads the system clock once, pairs the instant with the local offset from UTC, and turns such a
 * pair into text. The offset comes from breaking one and the same second down as local and as UTC
 * time and subtracting the two. Both formatters go through one helper that shifts the instant and
 * splits it with chrono's calendar types, so the C library's shared time state is touched only
 * while the clock is read.
 */
#include "client/meter/wall_time.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tachline::client {

namespace {

using namespace std::chrono;

/// Days since 1970-01-01 of a broken-down date.
std::int64_t days_of(const std::tm& parts) {
    const sys_days day = year{parts.tm_year + 1900} / month{static_cast<unsigned>(parts.tm_mon + 1)} /
                         std::chrono::day{static_cast<unsigned>(parts.tm_mday)};
    return day.time_since_epoch().count();
}

/// "YYYY-MM-DD", "hh:mm:ss" and the milliseconds of an instant shifted by an offset.
struct Fields {
    char date[16], clock[16];
    int millis;
};

Fields fields(std::int64_t epoch_ms, int offset_min) {
    const sys_time<milliseconds> at{milliseconds(epoch_ms + std::int64_t{offset_min} * 60'000)};
    // Rounding down rather than towards zero keeps the time of day non-negative for an instant
    // before 1970: -1 ms falls on 1969-12-31 at 23:59:59.999.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    Fields out{};
    std::snprintf(out.date, sizeof out.date, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    std::snprintf(out.clock, sizeof out.clock, "%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    out.millis = static_cast<int>(clock.subseconds().count());
    return out;
}

}  // namespace

WallTime wall_time_now() {
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The offset starts at 0, so if either conversion below fails the instant is still right and
    // is simply shown as UTC.
    WallTime time{duration_cast<milliseconds>(now.time_since_epoch()).count(), 0};
    // Copies at once: the next call of either overwrites the one result they share.
    const std::tm* local_parts = std::localtime(&seconds);
    if (!local_parts) return time;
    const std::tm local = *local_parts;
    const std::tm* utc_parts = std::gmtime(&seconds);
    if (!utc_parts) return time;
    const std::tm utc = *utc_parts;
    // The day difference carries an offset across midnight: local 00:30 on the 2nd against 23:30
    // UTC on the 1st gives 1440 - 1380 + 0 = 60 minutes.
    time.utc_offset_min = static_cast<int>((days_of(local) - days_of(utc)) * 1440 + (local.tm_hour - utc.tm_hour) * 60 +
                                           (local.tm_min - utc.tm_min));
    return time;
}

std::string iso8601(const WallTime& time) {
    const Fields at = fields(time.epoch_ms, time.utc_offset_min);
    char text[48];
    // The sign is printed on its own, so hours and minutes are taken from the magnitude: -210
    // becomes "-03:30".
    const int offset = std::abs(time.utc_offset_min);
    std::snprintf(text, sizeof text, "%sT%s.%03d%c%02d:%02d", at.date, at.clock, at.millis, time.utc_offset_min < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

std::string utc_minute(const WallTime& time) {
    const Fields at = fields(time.epoch_ms, 0);
    // The first five characters of "hh:mm:ss" are the minute; seconds are cut off, not rounded.
    return std::string(at.date) + " " + std::string(at.clock, 5) + " UTC";
}

}  // namespace tachline::client
