/*
 * Feeds hand-written interface records and a bound endpoint to open_urls, then passes the list it
 * returns to the functions that print it, pick the phone's URL and build the results line. The
 * records decide which hosts appear and in what order; the endpoint gives the port and decides
 * whether IPv6 is offered at all. No real interface is read, so the results don't depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/unit/startup/interface_addresses.hpp"
#include "server/startup/open_urls.hpp"

namespace tachline::startup {
namespace {

using testing::v4;
using testing::v6;
namespace ip = boost::asio::ip;

const ip::tcp::endpoint dual_stack(ip::make_address_v6("::"), 3000);

// Flattens each entry to "url interface", so one comparison covers the URLs, their interfaces and
// their order.
std::vector<std::string> urls_of(const std::vector<InterfaceRecord>& records, const ip::tcp::endpoint& bound = dual_stack) {
    std::vector<std::string> urls;
    for (const OpenUrl& url : open_urls(records, bound)) urls.push_back(url.url + " " + url.interface_name);
    return urls;
}

TEST(OpenUrls, EveryListedAddressWithThePortLoopbackLast) {
    const std::vector<InterfaceRecord> records = {
        {"lo", v4("127.0.0.1")},
        {"lo", v6("::1")},
        {"wlan0", v4("192.168.1.23")},
        {"wlan0", v6("fe80::1c2b:3aff:fe4d:5e6f")},  // a browser takes no zone: never shown
        {"eth0", v4("10.0.0.2")},
        {"eth0", v6("2001:db8::2")},
        {"eth0", v4("10.0.0.3")},  // the last of a family wins, as in the listing
        {"tun0", v4("169.254.3.4")},
    };
    EXPECT_EQ(urls_of(records), (std::vector<std::string>{
                                    "http://10.0.0.3:3000/ eth0",
                                    "http://[2001:db8::2]:3000/ eth0",
                                    "http://192.168.1.23:3000/ wlan0",
                                    "http://127.0.0.1:3000/ lo",
                                    "http://[::1]:3000/ lo",
                                }));
    // Same records, other port: 3007 has to come from the endpoint.
    const auto urls = open_urls(records, ip::tcp::endpoint(ip::make_address_v6("::"), 3007));
    EXPECT_EQ(phone_url(urls), "http://10.0.0.3:3007/");
    EXPECT_EQ(open_urls_text(urls),
              "\n🔗 在浏览器中打开：\n"
              "   http://10.0.0.3:3007/  (eth0)\n"
              "   http://[2001:db8::2]:3007/  (eth0)\n"
              "   http://192.168.1.23:3007/  (wlan0)\n"
              "   http://127.0.0.1:3007/  (lo)\n"
              "   http://[::1]:3007/  (lo)\n");
}

TEST(OpenUrls, AnIpv4ListenerOffersNoIpv6Address) {
    const ip::tcp::endpoint ipv4_only(ip::address_v4::any(), 3001);
    EXPECT_EQ(urls_of({{"eth0", v6("2001:db8::2")}, {"eth0", v4("10.0.0.2")}, {"lo", v6("::1")}}, ipv4_only),
              (std::vector<std::string>{"http://10.0.0.2:3001/ eth0"}));
}

TEST(OpenUrls, LoopbackAloneGivesNoPhoneUrlAndNothingGivesNoBlock) {
    const auto urls = open_urls(std::vector<InterfaceRecord>{{"lo", v4("127.0.0.1")}, {"lo", v6("::1")}}, dual_stack);
    EXPECT_EQ(urls.size(), 2u);
    EXPECT_EQ(phone_url(urls), "");
    EXPECT_EQ(open_urls_text({}), "");
    // An unspecified address is no place a browser could open, so these records leave an empty
    // list.
    EXPECT_EQ(urls_of({{"eth0", v4("0.0.0.0")}, {"eth0", v6("::")}}), std::vector<std::string>{});
}

TEST(OpenUrls, TheResultsLineNamesTheFirstLanUrlElseTheFirstOne) {
    const auto lan = open_urls(std::vector<InterfaceRecord>{{"lo", v4("127.0.0.1")}, {"wlan0", v4("192.168.1.23")}}, dual_stack);
    EXPECT_EQ(results_line(lan, "k3y"), "\n📊 所有结果：http://192.168.1.23:3000/results?key=k3y\n");
    // With loopback alone phone_url would be empty, but the results line still falls back to the
    // first URL.
    const auto local = open_urls(std::vector<InterfaceRecord>{{"lo", v6("::1")}}, dual_stack);
    EXPECT_EQ(results_line(local, "k3y"), "\n📊 所有结果：http://[::1]:3000/results?key=k3y\n");
    EXPECT_EQ(results_line({}, "k3y"), "");
}

}  // namespace
}  // namespace tachline::startup
