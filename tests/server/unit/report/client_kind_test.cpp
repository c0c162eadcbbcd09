/*
 * Table-driven checks of how a User-Agent header becomes the client text of a report, and of the
 * version scan. One table sends whole headers through detect_client_kind and compares the complete
 * text; the other gives extract_version a string and a list of markers. The header travels as an
 * optional view, so an absent header and an empty one are separate cases with separate results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/report/client_kind.hpp"

namespace {

using tachline::report::detect_client_kind;
using tachline::report::extract_version;

// Holds both a Chrome/ and a Safari/ token. Rows append another family's token to it to show which
// rule wins: Edg/ beats Chrome, while OPR/ does not.
const std::string chrome_ua =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct KindCase {
    // nullopt is a request without the header and gives "Unknown"; an empty string is a header
    // without a value and gives an empty text.
    std::optional<std::string> user_agent;
    std::string expected;
};

TEST(DetectClientKind, FollowsTheOrderedFamilyRules) {
    // The case with a NUL passes its length, since the const char* constructor would stop at the
    // NUL and test only "a".
    const std::vector<KindCase> cases = {
        // Header validity.
        {std::nullopt, "Unknown"},
        {"", ""},
        {"Mozilla/5.0 Chrome/120.0 \x80", "Unknown"},
        {"Mozilla/5.0 Chrome/120.0 \xc3\xa9", "Unknown"},
        {"curl\x1f", "Unknown"},
        {"curl\x7f", "Unknown"},
        {std::string("a\0b", 3), "Unknown"},
        {"my\ttool 1.0", "my\ttool 1.0"},
        {" ~", " ~"},
        // Rule 1 to 8 on real User-Agents.
        {chrome_ua, "Chrome / 120.0"},
        {chrome_ua + " Edg/120.0.2210.91", "Edge / 120.0"},
        {chrome_ua + " OPR/106.0.0.0", "Chrome / 120.0"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox / 121.0"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2.1 "
         "Safari/605.1.15",
         "Safari / 17.2"},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15", "Safari / Unknown"},
        {"Opera/9.80 (Windows NT 6.1) Presto/2.12.388 Version/12.16", "Opera / 9.80"},
        {"Mozilla/5.0 Firefox/abc", "Firefox / Unknown"},
        {"Mozilla/5.0 Edg/x Edge/18.17763", "Edge / 18.17763"},
        {"curl/8.4.0", "curl/8.4.0"},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
         "Safari/537.36 EdgA/120.0.0.0",
         "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
         "Safari/537.36 EdgA/120.0.0.0"},
        // Families are tested case-insensitively, versions case-sensitively.
        {"MOZILLA CHROME/99.1.2", "Chrome / Unknown"},
        {"x EDGE/5.1", "Edge / Unknown"},
        {"x Edge/5.1", "Edge / 5.1"},
        {"Mozilla/5.0 Firefox/", "Firefox / Unknown"},
        // Order and exclusions between the rules.
        {"Vivaldi/6.5 Firefox/115.0", "Firefox / 115.0"},
        {"Firefox/115.0 Edge/1.2", "Edge / 1.2"},
        {"Safari/605.1 chrome", "Safari/605.1 chrome"},
        {"Chrome/99.0 Edg", "Chrome/99.0 Edg"},
        {"Mozilla/5.0 OPR/106.0.0.0", "Opera / 106.0"},
        {"Mozilla/5.0 opera/", "Opera / Unknown"},
        {"Mozilla/5.0 Vivaldi/6.5.3206.48", "Vivaldi / 6.5"},
        {"Mozilla/5.0 Brave/1.61.109", "Brave / Unknown"},
        {"Mozilla/5.0 Vivaldi/6.5 Brave/1.61", "Vivaldi / 6.5"},
        {"Unknown", "Unknown"},
    };
    for (const KindCase& c : cases) {
        // An absent header gets a name in the trace, so that its failure can be told from that of
        // the empty header.
        SCOPED_TRACE(c.user_agent.value_or("<absent>"));
        const std::optional<std::string_view> header =
            c.user_agent ? std::optional<std::string_view>(*c.user_agent) : std::nullopt;
        EXPECT_EQ(detect_client_kind(header), c.expected);
    }
}

// In X/120.0.6099.109 the run of digits and dots after X/ ends at the second dot, which gives
// 120.0. In X/..5 the second dot ends the run at once and leaves ".".
TEST(ExtractVersion, TakesTheRunAfterTheFirstUsefulMarkerUpToItsSecondDot) {
    struct Case {
        std::string user_agent;
        // Tried in list order, wherever they stand in the text: Y/2 X/1 with X/ listed first gives
        // 1. A marker followed by an empty run passes the turn to the next one.
        std::vector<std::string_view> markers;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"X/120.0.6099.109", {"X/"}, "120.0"},
        {"X/121.0", {"X/"}, "121.0"},
        {"X/17", {"X/"}, "17"},
        {"X/1.", {"X/"}, "1."},
        {"X/..5", {"X/"}, "."},
        {"X/17b.2", {"X/"}, "17"},
        {"X/", {"X/"}, std::nullopt},
        {"nothing here", {"X/"}, std::nullopt},
        {"x/17", {"X/"}, std::nullopt},
        // Only the first occurrence of a marker is looked at.
        {"X/a X/17", {"X/"}, std::nullopt},
        {"X/a Y/2.3.4", {"X/", "Y/"}, "2.3"},
        {"Y/2 X/1", {"X/", "Y/"}, "1"},
        {"X/1", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_agent);
        EXPECT_EQ(extract_version(c.user_agent, c.markers), c.expected);
    }
}

}  // namespace
