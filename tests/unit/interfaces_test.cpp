#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "address_text.hpp"
#include "startup/interfaces.hpp"

#if defined(__linux__)
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "startup/interfaces_netlink.hpp"
#endif

namespace {

using tachline::startup::InterfaceAddress;
using tachline::startup::InterfaceEnumeration;
using tachline::startup::InterfaceRecord;

InterfaceAddress v4(const char* text) { return boost::asio::ip::make_address_v4(text).to_bytes(); }
InterfaceAddress v6(const char* text) { return boost::asio::ip::make_address_v6(text).to_bytes(); }

std::string address_text(const InterfaceAddress& address) {
    if (const auto* bytes = std::get_if<std::array<std::uint8_t, 4>>(&address)) return tachline::ipv4_text(*bytes);
    return tachline::ipv6_text(std::get<std::array<std::uint8_t, 16>>(address));
}

/// Everything write_interface_block wrote, in order, each piece tagged with its stream.
struct Transcript {
    std::vector<std::pair<std::string, std::string>> pieces;

    std::string stream(const std::string& name) const {
        std::string text;
        for (const auto& [stream, piece] : pieces)
            if (stream == name) text += piece;
        return text;
    }
};

Transcript run_block(InterfaceEnumeration enumeration) {
    Transcript transcript;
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

TEST(InterfaceBlock, PrintsOneLinePerNameBetweenHeaderAndClosing) {
    const std::vector<BlockCase> cases = {
        {"empty enumeration", {}, ""},
        {"loopback", {{"lo", v4("127.0.0.1")}, {"lo", v6("::1")}}, "  lo: 127.0.0.1  ::1\n"},
        {"IPv4 only", {{"eth0", v4("192.0.2.10")}}, "  eth0: 192.0.2.10  -\n"},
        {"IPv6 only", {{"eth0", v6("2001:db8::10")}}, "  eth0: -  2001:db8::10\n"},
        {"last IPv4 wins", {{"eth0", v4("10.0.0.5")}, {"eth0", v4("10.0.0.6")}}, "  eth0: 10.0.0.6  -\n"},
        {"last global IPv6 wins",
         {{"eth0", v6("2001:db8::1")}, {"eth0", v4("10.0.0.5")}, {"eth0", v6("2001:db8::2")}},
         "  eth0: 10.0.0.5  2001:db8::2\n"},
        {"link-local alone is kept", {{"eth0", v6("fe80::1")}}, "  eth0: -  fe80::1\n"},
        {"global replaces an earlier link-local",
         {{"eth0", v6("fe80::1")}, {"eth0", v6("2001:db8::1")}},
         "  eth0: -  2001:db8::1\n"},
        {"later link-local leaves a global in place",
         {{"eth0", v6("2001:db8::1")}, {"eth0", v6("fe80::1")}},
         "  eth0: -  2001:db8::1\n"},
        {"first of two link-locals stays", {{"eth0", v6("fe80::1")}, {"eth0", v6("fe80::2")}}, "  eth0: -  fe80::1\n"},
        {"mapped address is not link-local",
         {{"eth0", v6("::ffff:192.0.2.1")}, {"eth0", v6("fe80::1")}},
         "  eth0: -  ::ffff:192.0.2.1\n"},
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
    EXPECT_EQ(transcript.pieces, expected);
}

TEST(InterfaceBlock, SummariesHoldTheWinningTexts) {
    const std::vector<InterfaceRecord> records = {
        {"b", v6("2001:db8::5")}, {"a", v4("192.0.2.1")}, {"b", v4("192.0.2.2")}};
    const auto summaries = tachline::startup::summarize_interfaces(records);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].name, "a");
    EXPECT_EQ(summaries[0].ipv4, "192.0.2.1");
    EXPECT_EQ(summaries[0].ipv6, std::nullopt);
    EXPECT_EQ(summaries[1].name, "b");
    EXPECT_EQ(summaries[1].ipv4, "192.0.2.2");
    EXPECT_EQ(summaries[1].ipv6, "2001:db8::5");
}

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

#if defined(__linux__)

namespace netlink = tachline::startup::netlink;
using Bytes = std::vector<std::byte>;

template <class T>
Bytes bytes_of(const T& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A header, its payload right behind it, zeros up to a multiple of four bytes.
template <class T>
Bytes header_then(const T& header, const Bytes& payload) {
    Bytes bytes((sizeof header + payload.size() + 3) & ~std::size_t{3});
    std::memcpy(bytes.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), bytes.begin() + sizeof header);
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

Bytes attribute(std::uint16_t type, const Bytes& data) {
    return header_then(rtattr{static_cast<unsigned short>(RTA_LENGTH(data.size())), type}, data);
}

Bytes address_data(const InterfaceAddress& address) {
    return std::visit(
        [](const auto& raw) {
            const auto* first = reinterpret_cast<const std::byte*>(raw.data());
            return Bytes(first, first + raw.size());
        },
        address);
}

Bytes u32_data(std::uint32_t value) { return bytes_of(value); }

Bytes address_message(std::uint8_t family, std::uint8_t flags, std::uint32_t index,
                      const std::vector<Bytes>& attributes) {
    return header_then(ifaddrmsg{family, 64, flags, RT_SCOPE_UNIVERSE, index}, concat(attributes));
}

Bytes link_message(int index, const std::vector<Bytes>& attributes) {
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = index;
    return header_then(link, concat(attributes));
}

Bytes netlink_message(std::uint16_t type, std::uint32_t seq, const Bytes& payload) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = seq;
    return header_then(header, payload);
}

struct AddressCase {
    const char* what;
    Bytes payload;
    std::optional<std::string> shown;
};

TEST(NetlinkAddress, KeepsPreferredOwnAddresses) {
    const Bytes v4_doc = address_data(v4("192.0.2.1"));
    const Bytes v6_doc = address_data(v6("2001:db8::1"));
    const std::vector<AddressCase> cases = {
        {"IPv4 with local and address",
         address_message(AF_INET, IFA_F_PERMANENT, 7, {attribute(IFA_ADDRESS, v4_doc), attribute(IFA_LOCAL, v4_doc)}),
         "192.0.2.1"},
        {"IPv4 point-to-point shows local, not the peer",
         address_message(AF_INET, 0, 7,
                         {attribute(IFA_ADDRESS, address_data(v4("10.0.0.2"))),
                          attribute(IFA_LOCAL, address_data(v4("10.0.0.1")))}),
         "10.0.0.1"},
        {"IPv4 without local falls back to address", address_message(AF_INET, 0, 7, {attribute(IFA_ADDRESS, v4_doc)}),
         "192.0.2.1"},
        {"IPv6 address", address_message(AF_INET6, IFA_F_PERMANENT, 7, {attribute(IFA_ADDRESS, v6_doc)}),
         "2001:db8::1"},
        {"IPv6 point-to-point shows local, not the peer",
         address_message(AF_INET6, 0, 7,
                         {attribute(IFA_LOCAL, v6_doc), attribute(IFA_ADDRESS, address_data(v6("2001:db8::2")))}),
         "2001:db8::1"},
        {"secondary, permanent and no-DAD still count as preferred",
         address_message(AF_INET6, IFA_F_SECONDARY | IFA_F_PERMANENT | IFA_F_NODAD, 7,
                         {attribute(IFA_ADDRESS, v6_doc)}),
         "2001:db8::1"},
        {"tentative", address_message(AF_INET6, IFA_F_TENTATIVE, 7, {attribute(IFA_ADDRESS, v6_doc)}), std::nullopt},
        {"duplicate", address_message(AF_INET6, IFA_F_DADFAILED, 7, {attribute(IFA_ADDRESS, v6_doc)}), std::nullopt},
        {"deprecated", address_message(AF_INET6, IFA_F_DEPRECATED, 7, {attribute(IFA_ADDRESS, v6_doc)}), std::nullopt},
        {"deprecated IPv4", address_message(AF_INET, IFA_F_DEPRECATED, 7, {attribute(IFA_LOCAL, v4_doc)}),
         std::nullopt},
        {"optimistic", address_message(AF_INET6, IFA_F_OPTIMISTIC, 7, {attribute(IFA_ADDRESS, v6_doc)}), std::nullopt},
        {"32-bit flags say deprecated",
         address_message(AF_INET6, 0, 7,
                         {attribute(IFA_ADDRESS, v6_doc), attribute(IFA_FLAGS, u32_data(IFA_F_DEPRECATED))}),
         std::nullopt},
        {"32-bit flags take precedence over the 8-bit field",
         address_message(AF_INET6, IFA_F_TENTATIVE, 7,
                         {attribute(IFA_ADDRESS, v6_doc), attribute(IFA_FLAGS, u32_data(IFA_F_PERMANENT))}),
         "2001:db8::1"},
        {"flags above the 8-bit field do not exclude",
         address_message(AF_INET6, IFA_F_PERMANENT, 7,
                         {attribute(IFA_ADDRESS, v6_doc),
                          attribute(IFA_FLAGS,
                                    u32_data(IFA_F_PERMANENT | IFA_F_MANAGETEMPADDR | IFA_F_NOPREFIXROUTE))}),
         "2001:db8::1"},
        {"IPv4 link-local",
         address_message(AF_INET, 0, 7, {attribute(IFA_LOCAL, address_data(v4("169.254.3.4")))}), std::nullopt},
        {"IPv6 link-local",
         address_message(AF_INET6, IFA_F_PERMANENT, 7, {attribute(IFA_ADDRESS, address_data(v6("fe80::1")))}),
         std::nullopt},
        {"other family", address_message(AF_PACKET, 0, 7, {attribute(IFA_ADDRESS, v4_doc)}), std::nullopt},
        {"IPv4 family with an IPv6-sized address", address_message(AF_INET, 0, 7, {attribute(IFA_ADDRESS, v6_doc)}),
         std::nullopt},
        {"no address attribute", address_message(AF_INET6, 0, 7, {attribute(IFA_FLAGS, u32_data(0))}), std::nullopt},
        {"payload shorter than its header", Bytes(4), std::nullopt},
        {"attribute running past the payload",
         [&] {
             Bytes bytes = address_message(AF_INET, 0, 7, {attribute(IFA_LOCAL, v4_doc)});
             bytes.resize(bytes.size() - 2);
             return bytes;
         }(),
         std::nullopt},
    };
    for (const AddressCase& c : cases) {
        const auto address = netlink::listed_address(c.payload);
        ASSERT_EQ(address.has_value(), c.shown.has_value()) << c.what;
        if (!address) continue;
        EXPECT_EQ(address_text(address->address), *c.shown) << c.what;
        EXPECT_EQ(address->index, 7u) << c.what;
    }
}

Bytes text_data(const std::string& text) {
    Bytes bytes;
    for (char ch : text) bytes.push_back(static_cast<std::byte>(ch));
    bytes.push_back(std::byte{0});
    return bytes;
}

TEST(NetlinkLink, ReadsTheNameOfAnIndex) {
    const auto link = netlink::link_name(
        link_message(3, {attribute(IFLA_MTU, u32_data(1500)), attribute(IFLA_IFNAME, text_data("veth-a"))}));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->index, 3u);
    EXPECT_EQ(link->name, "veth-a");

    EXPECT_FALSE(netlink::link_name(link_message(3, {attribute(IFLA_MTU, u32_data(1500))})).has_value());
    EXPECT_FALSE(netlink::link_name(Bytes(8)).has_value());
}

struct Walk {
    boost::system::result<netlink::DumpStatus> status;
    std::vector<std::uint16_t> types;
};

Walk walk(const Bytes& datagram, std::uint32_t seq = 2) {
    Walk result{netlink::DumpStatus::more, {}};
    result.status = netlink::walk_dump_datagram(
        datagram, seq, [&](std::uint16_t type, std::span<const std::byte>) { result.types.push_back(type); });
    return result;
}

Bytes error_payload(int error) {
    nlmsgerr message{};
    message.error = error;
    return bytes_of(message);
}

TEST(NetlinkDump, HandsOverDataMessagesUntilDone) {
    const Bytes addr = address_message(AF_INET, 0, 1, {});
    const Walk finished = walk(concat({netlink_message(RTM_NEWADDR, 2, addr), netlink_message(RTM_NEWADDR, 2, addr),
                                       netlink_message(NLMSG_DONE, 2, u32_data(0))}));
    ASSERT_TRUE(finished.status.has_value());
    EXPECT_EQ(*finished.status, netlink::DumpStatus::done);
    EXPECT_EQ(finished.types, (std::vector<std::uint16_t>{RTM_NEWADDR, RTM_NEWADDR}));

    const Walk going_on = walk(netlink_message(RTM_NEWADDR, 2, addr));
    ASSERT_TRUE(going_on.status.has_value());
    EXPECT_EQ(*going_on.status, netlink::DumpStatus::more);
    EXPECT_EQ(going_on.types.size(), 1u);

    // Another request's messages, its end included, neither count nor stop this dump.
    const Walk foreign = walk(concat({netlink_message(RTM_NEWLINK, 1, addr),
                                      netlink_message(NLMSG_DONE, 1, u32_data(0)),
                                      netlink_message(RTM_NEWADDR, 2, addr)}));
    ASSERT_TRUE(foreign.status.has_value());
    EXPECT_EQ(*foreign.status, netlink::DumpStatus::more);
    EXPECT_EQ(foreign.types, (std::vector<std::uint16_t>{RTM_NEWADDR}));

    const Walk acked =
        walk(concat({netlink_message(NLMSG_ERROR, 2, error_payload(0)), netlink_message(NLMSG_DONE, 2, {})}));
    ASSERT_TRUE(acked.status.has_value());
    EXPECT_EQ(*acked.status, netlink::DumpStatus::done);
}

struct DumpErrorCase {
    const char* what;
    Bytes datagram;
    int error;
};

TEST(NetlinkDump, ReportsKernelErrorsAndMalformedDatagrams) {
    const Bytes addr = address_message(AF_INET, 0, 1, {});
    Bytes overlong = netlink_message(RTM_NEWADDR, 2, addr);
    overlong[0] = std::byte{0xff};
    Bytes short_length = netlink_message(RTM_NEWADDR, 2, addr);
    std::memset(short_length.data(), 0, sizeof(std::uint32_t));
    short_length[0] = std::byte{4};

    const std::vector<DumpErrorCase> cases = {
        {"kernel refusal", netlink_message(NLMSG_ERROR, 2, error_payload(-EPERM)), EPERM},
        {"dump ended by an error", netlink_message(NLMSG_DONE, 2, u32_data(static_cast<std::uint32_t>(-EINTR))),
         EINTR},
        {"truncated error", netlink_message(NLMSG_ERROR, 2, Bytes(2)), EBADMSG},
        {"length past the datagram", overlong, EBADMSG},
        {"length shorter than the header", short_length, EBADMSG},
        {"trailing bytes", concat({netlink_message(RTM_NEWADDR, 2, addr), Bytes(4)}), EBADMSG},
    };
    for (const DumpErrorCase& c : cases) {
        const Walk result = walk(c.datagram);
        ASSERT_FALSE(result.status.has_value()) << c.what;
        EXPECT_EQ(result.status.error(), boost::system::error_code(c.error, boost::system::system_category())) << c.what;
    }
}

TEST(NetlinkEnumeration, ListsOnlyShownAddressesOfNamedInterfaces) {
    const InterfaceEnumeration records = tachline::startup::enumerate_interfaces();
    ASSERT_TRUE(records.has_value()) << records.error().message();
    for (const InterfaceRecord& record : *records) {
        EXPECT_FALSE(record.name.empty());
        EXPECT_TRUE(tachline::startup::is_listed_address(record.address)) << address_text(record.address);
    }
}

#endif

}  // namespace
