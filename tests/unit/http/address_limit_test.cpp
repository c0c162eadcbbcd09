#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "http/address_limit.hpp"

namespace {

using tachline::http::AddressLimit;
using boost::asio::ip::make_address;

TEST(AddressLimit, EachAddressHoldsItsOwnPlacesAndGetsThemBack) {
    AddressLimit limit(3);
    const auto crowded = make_address("127.0.0.1");
    const auto other = make_address("::1");
    std::vector<AddressLimit::Lease> held;
    for (int i = 0; i < 3; ++i) {
        std::optional<AddressLimit::Lease> lease = limit.admit(crowded);
        ASSERT_TRUE(lease.has_value());
        held.push_back(std::move(*lease));
    }
    EXPECT_FALSE(limit.admit(crowded).has_value());
    EXPECT_EQ(limit.open(crowded), 3u);
    EXPECT_TRUE(limit.admit(other).has_value());
    EXPECT_EQ(limit.open(other), 0u);

    held.pop_back();
    EXPECT_EQ(limit.open(crowded), 2u);
    EXPECT_TRUE(limit.admit(crowded).has_value());
    held.clear();
    EXPECT_EQ(limit.open(crowded), 0u);
}

}  // namespace
