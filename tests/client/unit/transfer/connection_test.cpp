/*
 * Checks three helpers of the transfer connections as pure functions, with no socket opened: the
 * order in which resolved addresses come out, the pause after failed attempts, and the cleaning of
 * server text for display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/transfer/connection.hpp"
#include "client/transfer/streams.hpp"

namespace tachline::client {
namespace {

std::vector<std::string> texts(const std::vector<tcp::endpoint>& endpoints) {
    std::vector<std::string> out;
    for (const tcp::endpoint& e : endpoints) out.push_back(e.address().to_string());
    return out;
}

// The port is the same throughout because texts() compares addresses only.
tcp::endpoint at(const char* address) { return {net::ip::make_address(address), 3000}; }

TEST(InterleaveFamilies, FamiliesAlternateFromTheResolversFirstChoice) {
    const struct {
        std::vector<tcp::endpoint> resolved;
        std::vector<std::string> order;
    } cases[] = {
        {{at("2001:db8::1"), at("2001:db8::2"), at("192.0.2.1"), at("192.0.2.2")},
         {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
        {{at("192.0.2.1"), at("2001:db8::1"), at("2001:db8::2")}, {"192.0.2.1", "2001:db8::1", "2001:db8::2"}},
        {{at("192.0.2.1"), at("192.0.2.2")}, {"192.0.2.1", "192.0.2.2"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(interleave_families(c.resolved)), c.order);
}

TEST(RetryPause, QuarterSecondDoublingToTwoSeconds) {
    const struct {
        int failures;
        // The pause is 250 ms * 2^(failures - 1), capped at 2000; 1000 failures show that the
        // doubling does not overflow.
        int ms;
    } cases[] = {{0, 0}, {1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {5, 2000}, {1000, 2000}};
    for (const auto& c : cases) EXPECT_EQ(retry_pause(c.failures).count(), c.ms) << c.failures;
}

TEST(Printable, ServerTextCannotReachTheTerminal) {
    EXPECT_EQ(printable("text/html"), "text/html");
    // Replacement is per byte, so the two bytes of the UTF-8 "é" give two question marks.
    EXPECT_EQ(printable("a\x1b[2Jb\r\n\x7f\xc3\xa9"), "a?[2Jb?????");
    // The limit counts the kept text, without the dots.
    EXPECT_EQ(printable(std::string(100, 'x'), 5), "xxxxx...");
}

}  // namespace
}  // namespace tachline::client
