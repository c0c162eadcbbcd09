#pragma once

// Reading rtnetlink dumps, kept apart from the socket so it is tested on crafted bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <boost/system/result.hpp>

#include "server/startup/interfaces.hpp"

namespace tachline::startup::netlink {

/// Whether a dump goes on after the datagram just read.
enum class DumpStatus { more, done };

/// A kept address of an RTM_NEWADDR message and the index of its interface.
struct IndexedAddress {
    std::uint32_t index;
    /// The address shown for that interface.
    InterfaceAddress address;
};

/// An interface index and its name from an RTM_NEWLINK message.
struct LinkName {
    std::uint32_t index;
    /// The name without its terminating NUL.
    std::string name;
};

/// Hands the type and payload of each data message of the dump numbered seq to on_message;
/// an NLMSG_ERROR, a failing NLMSG_DONE or a malformed datagram becomes the error.
boost::system::result<DumpStatus> walk_dump_datagram(
    std::span<const std::byte> datagram, std::uint32_t seq,
    const std::function<void(std::uint16_t type, std::span<const std::byte> payload)>& on_message);

/// The index and name in an RTM_NEWLINK payload, nothing when it has no name.
std::optional<LinkName> link_name(std::span<const std::byte> payload);

/// The address of an RTM_NEWADDR payload when the listing shows it: IPv4 or IPv6, in
/// preferred state, not link-local.
std::optional<IndexedAddress> listed_address(std::span<const std::byte> payload);

}  // namespace tachline::startup::netlink
