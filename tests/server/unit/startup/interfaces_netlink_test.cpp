/*
 * Feeds hand-built netlink messages to the parsers behind the Linux interface listing, then runs
 * the real enumeration once. Small builders nest the way the wire format does: data goes into
 * attributes, attributes behind an address or link header, and that payload behind a netlink
 * header. Address and link payloads go straight to their parsers, while whole datagrams go through
 * walk, which notes the message types handed over and the final status. Malformed input is made by
 * cutting or overwriting bytes of a well-formed message.
 */
#include "server/startup/interfaces_netlink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "server/unit/startup/interface_addresses.hpp"

namespace {

using tachline::startup::InterfaceAddress;
using tachline::startup::InterfaceEnumeration;
using tachline::startup::InterfaceRecord;
using tachline::testing::address_text;
using tachline::testing::v4;
using tachline::testing::v6;

namespace netlink = tachline::startup::netlink;
using Bytes = std::vector<std::byte>;

// Copies the object representation, so T must be trivially copyable, as the kernel's message
// structs and integers are. Fields stay in host byte order, which netlink uses.
template <class T>
Bytes bytes_of(const T& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A header, its payload right behind it, zeros up to a multiple of four bytes.
template <class T>
Bytes header_then(const T& header, const Bytes& payload) {
    // The vector starts zeroed, so the padding needs no separate write. An interface name of 7
    // bytes behind a 4-byte rtattr makes 11 and is stored in 12. The padding lets concat place the
    // next part on the four-byte boundary where a netlink reader looks for it.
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
    // RTA_LENGTH counts the attribute header and the data but not the padding: 8 for an IPv4
    // address, 20 for an IPv6 one.
    return header_then(rtattr{static_cast<unsigned short>(RTA_LENGTH(data.size())), type}, data);
}

Bytes address_data(const InterfaceAddress& address) {
    // The variant holds a 4-byte or a 16-byte array, already in network order, so the raw bytes
    // serve as attribute data for both families.
    return std::visit(
        [](const auto& raw) {
            const auto* first = reinterpret_cast<const std::byte*>(raw.data());
            return Bytes(first, first + raw.size());
        },
        address);
}

Bytes u32_data(std::uint32_t value) { return bytes_of(value); }

// The prefix length is 64 for IPv4 too; the expectations look only at the address and the index.
// The flags parameter is the header's 8-bit field, and wider flags have to come as an IFA_FLAGS
// attribute.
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
    // Like RTA_LENGTH, this leaves out trailing padding. An address message without attributes has
    // 8 bytes of payload and so a length of 24.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = seq;
    return header_then(header, payload);
}

struct AddressCase {
    const char* what;
    Bytes payload;
    // The address text expected from the parser, or nullopt where the message must yield no
    // address.
    std::optional<std::string> shown;
};

// The two point-to-point cases put IFA_LOCAL in different positions, so neither the first nor the
// last attribute may simply win. The flag cases show that IFA_FLAGS replaces the header field and
// is not merged with it: a tentative header with permanent in IFA_FLAGS is shown, while a header
// of 0 with deprecated in IFA_FLAGS is left out.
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
             // The payload is 8 bytes of header and an 8-byte attribute. Cutting it to 14 leaves 6
             // bytes for an attribute that still claims 8.
             bytes.resize(bytes.size() - 2);
             return bytes;
         }(),
         std::nullopt},
    };
    for (const AddressCase& c : cases) {
        const auto address = netlink::listed_address(c.payload);
        // Presence has to match before anything is dereferenced: past this line and the next, both
        // the parsed address and c.shown hold a value.
        ASSERT_EQ(address.has_value(), c.shown.has_value()) << c.what;
        if (!address) continue;
        EXPECT_EQ(address_text(address->address), *c.shown) << c.what;
        // 7 is the index given to each message in the table that yields an address.
        EXPECT_EQ(address->index, 7u) << c.what;
    }
}

Bytes text_data(const std::string& text) {
    Bytes bytes;
    for (char ch : text) bytes.push_back(static_cast<std::byte>(ch));
    // Interface names travel with their terminating zero; the parser has to drop it, as the name
    // comparison in the link test would fail on an extra character.
    bytes.push_back(std::byte{0});
    return bytes;
}

TEST(NetlinkLink, ReadsTheNameOfAnIndex) {
    // The MTU comes first, so the parser must step over an attribute it does not need to reach the
    // name.
    const auto link = netlink::link_name(
        link_message(3, {attribute(IFLA_MTU, u32_data(1500)), attribute(IFLA_IFNAME, text_data("veth-a"))}));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->index, 3u);
    EXPECT_EQ(link->name, "veth-a");

    // A link without a name attribute and a payload shorter than the 16-byte ifinfomsg both give
    // no value, not an empty name.
    EXPECT_FALSE(netlink::link_name(link_message(3, {attribute(IFLA_MTU, u32_data(1500))})).has_value());
    EXPECT_FALSE(netlink::link_name(Bytes(8)).has_value());
}

struct Walk {
    // Either how far the dump got or the error that ended it.
    boost::system::result<netlink::DumpStatus> status;
    // Types of the messages that reached the callback, in order; those the walker handles itself
    // or skips do not appear.
    std::vector<std::uint16_t> types;
};

// The default sequence number is the one the tests give to messages of this dump; 1 stands for
// another request.
Walk walk(const Bytes& datagram, std::uint32_t seq = 2) {
    // The object has to exist before the call because the callback appends to its types while the
    // walk runs. The initial status is overwritten by the returned one.
    Walk result{netlink::DumpStatus::more, {}};
    result.status = netlink::walk_dump_datagram(
        datagram, seq, [&](std::uint16_t type, std::span<const std::byte>) { result.types.push_back(type); });
    return result;
}

// The error field holds a negated errno value, such as -EPERM; 0 makes the message an
// acknowledgement.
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

    // Without an end message the status is more, which tells the caller to expect another datagram
    // of the same dump.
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

    // An acknowledgement neither fails nor ends the walk, and an end message with no status
    // payload still counts as a normal end.
    const Walk acked =
        walk(concat({netlink_message(NLMSG_ERROR, 2, error_payload(0)), netlink_message(NLMSG_DONE, 2, {})}));
    ASSERT_TRUE(acked.status.has_value());
    EXPECT_EQ(*acked.status, netlink::DumpStatus::done);
}

struct DumpErrorCase {
    const char* what;
    Bytes datagram;
    // The positive errno value; the kernel's messages carry it negated, and malformed datagrams
    // are reported as EBADMSG.
    int error;
};

TEST(NetlinkDump, ReportsKernelErrorsAndMalformedDatagrams) {
    const Bytes addr = address_message(AF_INET, 0, 1, {});
    Bytes overlong = netlink_message(RTM_NEWADDR, 2, addr);
    // The length field comes first in the header. Raising its low byte from 24 to 255 on a
    // little-endian host makes it claim more than the 24 bytes present.
    overlong[0] = std::byte{0xff};
    Bytes short_length = netlink_message(RTM_NEWADDR, 2, addr);
    // Clears the whole length before setting it to 4 on a little-endian host, less than the 16
    // bytes of the header itself. A walker that advanced by such a length would land inside the
    // header.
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
        // Equality covers the category as well as the number, so an equal value from another
        // category would not pass.
        EXPECT_EQ(result.status.error(), boost::system::error_code(c.error, boost::system::system_category())) << c.what;
    }
}

// Runs against the interfaces of the machine at hand, so it can only check properties that hold
// for each record. An empty list passes; a failed enumeration does not.
TEST(NetlinkEnumeration, ListsOnlyShownAddressesOfNamedInterfaces) {
    const InterfaceEnumeration records = tachline::startup::enumerate_interfaces();
    ASSERT_TRUE(records.has_value()) << records.error().message();
    for (const InterfaceRecord& record : *records) {
        EXPECT_FALSE(record.name.empty());
        // Applies the shared address filter again, so a link-local address that slipped through
        // the netlink path shows up here.
        EXPECT_TRUE(tachline::startup::is_listed_address(record.address)) << address_text(record.address);
    }
}

}  // namespace
