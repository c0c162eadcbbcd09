/*
 * Checks the start-up line printed for a bound endpoint: the IPv6 wildcard is announced as taking
 * both families and bracketed in the URL, the IPv4 wildcard as IPv4 alone.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "server/startup/listener.hpp"

namespace {

namespace ip = boost::asio::ip;

TEST(ServerReady, NamesTheAddressAndTheFamiliesItTakes) {
    const struct {
        ip::tcp::endpoint address;
        const char* line;
    } cases[] = {
        {{ip::make_address("::"), 3000}, "\n✅ 服务启动成功（IPv4+IPv6）：http://[::]:3000/\n"},
        {{ip::make_address("0.0.0.0"), 3009}, "\n✅ 服务启动成功（IPv4）：http://0.0.0.0:3009/\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tachline::startup::server_ready_text(c.address), c.line);
}

}  // namespace
