/*
 * Formats HTTP dates in GMT, with the text of the last second kept per thread so that calls within
 * that second share it.
 */
#include "server/http/date.hpp"

#include <array>

namespace tachline::http {

std::string http_date(std::time_t moment) {
    // Fixed English names, as HTTP requires; strftime would take them from the process locale.
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&moment, &utc);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                                     utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                                     utc.tm_sec);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string_view http_date_now() {
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached_text;
    const std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached_text = http_date(now);
        cached_second = now;
    }
    // The view points into this thread's cache, which a call in a later second rewrites: use or
    // copy it before then, on this thread.
    return cached_text;
}

}  // namespace tachline::http
