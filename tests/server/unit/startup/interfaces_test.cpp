/*
 * Checks the interface block printed at startup, using made-up enumerations in place of the
 * machine's own. run_block passes an enumeration and two recording writers to
 * write_interface_block, and the tests compare what reached each stream. The remaining tests call
 * the summary step and the address filter directly, without going through the printed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/startup/interfaces.hpp"
#include "server/unit/startup/interface_addresses.hpp"


namespace {

using tachline::startup::InterfaceAddress;
using tachline::startup::InterfaceEnumeration;
using tachline::startup::InterfaceRecord;
using tachline::testing::address_text;
using tachline::testing::v4;
using tachline::testing::v6;

/// Everything write_interface_block wrote, in order, each piece tagged with its stream.
struct Transcript {
    // One entry for each write, so the order between the two streams is kept, which the joined
    // text from stream cannot show.
    std::vector<std::pair<std::string, std::string>> pieces;

    std::string stream(const std::string& name) const {
        std::string text;
        for (const auto& [stream, piece] : pieces)
            if (stream == name) text += piece;
        return text;
    }
};

// A record list and an error code both convert to InterfaceEnumeration, so the success and failure
// tests share this helper.
Transcript run_block(InterfaceEnumeration enumeration) {
    Transcript transcript;
    // The writers copy each view into a string, since the text behind it need not outlive the
    // call.
    tachline::startup::write_interface_block(
        [&] { return enumeration; },
        [&](std::string_view text) { transcript.pieces.emplace_back("out", std::string(text)); },
        [&](std::string_view text) { transcript.pieces.emplace_back("err", std::string(text)); });
    return transcript;
}

const std::string HEADER = "\n📡 网络接口信息：\n\n";

struct BlockCase {
    const char* what;
    std::vector<InterfaceRecord> records;
    std::string lines;
};

// Names sort by their bytes taken as unsigned: E is 0x45 and e is 0x65, so ETH0 precedes eth0,
// while É starts with 0xc3 and 以 with 0xe4, after all of ASCII. A dash fills in for a family
// without an address, and for repeated records of one name and family the last one counts.
TEST(InterfaceBlock, PrintsOneLinePerNameBetweenHeaderAndClosing) {
    const std::vector<BlockCase> cases = {
        {"empty enumeration", {}, ""},
        {"loopback", {{"lo", v4("127.0.0.1")}, {"lo", v6("::1")}}, "  lo: 127.0.0.1  ::1\n"},
        {"IPv4 only", {{"eth0", v4("192.0.2.10")}}, "  eth0: 192.0.2.10  -\n"},
        {"IPv6 only", {{"eth0", v6("2001:db8::10")}}, "  eth0: -  2001:db8::10\n"},
        {"last IPv4 wins", {{"eth0", v4("10.0.0.5")}, {"eth0", v4("10.0.0.6")}}, "  eth0: 10.0.0.6  -\n"},
        {"last IPv6 wins",
         {{"eth0", v6("2001:db8::1")}, {"eth0", v4("10.0.0.5")}, {"eth0", v6("2001:db8::2")}},
         "  eth0: 10.0.0.5  2001:db8::2\n"},
        {"same name merged across adapters, last wins across both",
         {{"Ethernet", v4("10.0.0.1")},
          {"Wi-Fi", v4("10.0.1.1")},
          {"Ethernet", v6("2001:db8::1")},
          {"Ethernet", v4("10.0.0.2")}},
         "  Ethernet: 10.0.0.2  2001:db8::1\n  Wi-Fi: 10.0.1.1  -\n"},
        {"names differing in case are separate, upper case first",
         {{"eth0", v4("10.0.0.1")}, {"ETH0", v4("10.0.0.2")}, {"Eth0", v4("10.0.0.3")}},
         "  ETH0: 10.0.0.2  -\n  Eth0: 10.0.0.3  -\n  eth0: 10.0.0.1  -\n"},
        {"a prefix sorts before the longer name",
         {{"eth0", v4("10.0.0.2")}, {"eth", v4("10.0.0.1")}},
         "  eth: 10.0.0.1  -\n  eth0: 10.0.0.2  -\n"},
        {"non-ASCII names after every ASCII name, printed unchanged",
         {{"以太网", v4("10.0.0.1")},
          {"zz", v4("10.0.0.2")},
          {"Éther", v4("10.0.0.3")},
          {"WLAN 🛜", v4("10.0.0.4")}},
         "  WLAN 🛜: 10.0.0.4  -\n  zz: 10.0.0.2  -\n  Éther: 10.0.0.3  -\n  以太网: 10.0.0.1  -\n"},
    };
    for (const BlockCase& c : cases) {
        const Transcript transcript = run_block(c.records);
        // Joined text is compared, so the number of writes may change freely here. With no
        // records, only the header and the closing line feed remain.
        EXPECT_EQ(transcript.stream("out"), HEADER + c.lines + "\n") << c.what;
        EXPECT_EQ(transcript.stream("err"), "") << c.what;
    }
}

TEST(InterfaceBlock, FailurePrintsErrorBetweenHeaderAndClosing) {
    const Transcript transcript = run_block(boost::system::error_code(13, boost::system::system_category()));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"out", HEADER},
        {"err", "❌ 获取网络接口失败: Permission denied (os error 13)\n"},
        {"out", "\n"},
    };
    // Compares the pieces themselves: the error must come between the two outputs, and splitting
    // or joining writes would fail this test.
    EXPECT_EQ(transcript.pieces, expected);
}

TEST(InterfaceBlock, SummariesHoldTheWinningTexts) {
    // The records of b stand on both sides of a, so the summary has to merge by name and not just
    // join neighbours.
    const std::vector<InterfaceRecord> records = {
        {"b", v6("2001:db8::5")}, {"a", v4("192.0.2.1")}, {"b", v4("192.0.2.2")}};
    const auto summaries = tachline::startup::summarize_interfaces(records);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].name, "a");
    EXPECT_EQ(summaries[0].ipv4, "192.0.2.1");
    // A missing family stays nullopt here; the dash belongs to the printed line alone.
    EXPECT_EQ(summaries[0].ipv6, std::nullopt);
    EXPECT_EQ(summaries[1].name, "b");
    EXPECT_EQ(summaries[1].ipv4, "192.0.2.2");
    EXPECT_EQ(summaries[1].ipv6, "2001:db8::5");
}

// The flag tells whether the address is listed. For IPv6 only a first group of exactly fe80
// excludes: fe80:1::1 is left out, but fe81::1 and febf::1 are listed. The same group further
// back, or a link-local IPv4 address mapped into IPv6, does not exclude either.
TEST(InterfaceExclusions, LeavesOutOnlyLinkLocalRanges) {
    const std::vector<std::pair<InterfaceAddress, bool>> cases = {
        {v4("169.254.0.1"), false},
        {v4("169.254.255.255"), false},
        {v4("169.253.1.1"), true},
        {v4("169.255.1.1"), true},
        {v4("254.169.1.1"), true},
        {v4("127.0.0.1"), true},
        {v6("fe80::1"), false},
        {v6("fe80:1::1"), false},
        {v6("fe81::1"), true},
        {v6("febf::1"), true},
        {v6("fec0::1"), true},
        {v6("::fe80:0:0:1"), true},
        {v6("::ffff:169.254.1.1"), true},
        {v6("::1"), true},
        {v6("2001:db8::1"), true},
    };
    for (const auto& [address, listed] : cases)
        EXPECT_EQ(tachline::startup::is_listed_address(address), listed) << address_text(address);
}


}  // namespace
