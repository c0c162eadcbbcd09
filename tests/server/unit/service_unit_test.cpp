#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "server/http/address_limit.hpp"

namespace {

using tachline::http::ConnectionCaps;

/// The last value of each setting of the service unit.
std::map<std::string, std::string> unit_settings() {
    std::ifstream in(TACHLINE_PACKAGING_DIR "/tachline.service");
    EXPECT_TRUE(in) << "no service unit";
    std::map<std::string, std::string> settings;
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> found;
    for (std::string word; in >> word;) found.insert(word);
    return found;
}

// The server opens AF_INET and AF_INET6 streams and a netlink socket for the interface list;
// the journal's stream is connected before it starts.
TEST(ServiceUnit, AllowsOnlyTheSocketFamiliesTheServerOpens) {
    EXPECT_EQ(words(unit_settings()["RestrictAddressFamilies"]), (std::set<std::string>{"AF_INET", "AF_INET6", "AF_NETLINK"}));
}

// Measured per connection (process and kernel): an idle probe WebSocket 14.9 KiB, an idle
// HTTP connection 5.2 KiB, a download 26 KiB beside a send buffer of up to 4 MiB.
TEST(ServiceUnit, ItsDescriptorAndMemoryLimitsHoldTheServersCaps) {
    auto settings = unit_settings();
    const std::uint64_t descriptors = std::stoull(settings["LimitNOFILE"]);
    // Where there is no descriptor limit the server holds as many as the service.
    EXPECT_EQ(descriptors, tachline::http::descriptors_without_limit);
    const ConnectionCaps caps = ConnectionCaps::for_descriptors(descriptors);
    EXPECT_GE(caps.total, 15 * caps.per_prefix) << "fifteen hosts at their cap";

    const std::string memory = settings["MemoryMax"];
    ASSERT_EQ(memory.back(), 'M');
    const std::uint64_t memory_kib = std::stoull(memory.substr(0, memory.size() - 1)) * 1024;
    constexpr std::uint64_t idle_probe_socket_kib = 15;
    constexpr std::uint64_t full_downloads = 128;
    constexpr std::uint64_t download_kib = 4 * 1024 + 26;
    constexpr std::uint64_t process_kib = 16 * 1024;
    EXPECT_GE(memory_kib, caps.total * idle_probe_socket_kib + full_downloads * download_kib + process_kib);
}

}  // namespace
