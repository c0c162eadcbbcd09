#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tachline::http {

/// IMF-fixdate of a moment, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t moment);

/// The current IMF-fixdate; formatted at most once per second per thread.
std::string_view http_date_now();

}  // namespace tachline::http
