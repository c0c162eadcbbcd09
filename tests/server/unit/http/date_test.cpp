/*
 * Checks the HTTP date text against fixed moments, then checks the current-time variant by
 * comparing it with the fixed-moment one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "server/http/date.hpp"

namespace {

using tachline::http::http_date;

TEST(HttpDate, FormatsMomentsAsImfFixdate) {
    struct Case {
        std::time_t moment;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(http_date(c.moment), c.text) << c.moment;
}

TEST(HttpDate, NowIsTheCurrentSecond) {
    const std::time_t before = std::time(nullptr);
    const std::string now(tachline::http::http_date_now());
    const std::time_t after = std::time(nullptr);
    // The clock may tick between the readings, so the text can match the second read before the
    // call or the one read after it.
    EXPECT_TRUE(now == http_date(before) || now == http_date(after)) << now;
}

}  // namespace
