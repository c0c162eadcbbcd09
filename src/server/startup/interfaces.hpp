#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace tachline::startup {

/// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network byte order.
using InterfaceAddress = std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>>;

/// One unicast address of one network adapter, as the operating system reports it.
struct InterfaceRecord {
    /// The adapter's name as users see it, UTF-8.
    std::string name;
    /// The address itself; prefix length and zone play no part.
    InterfaceAddress address;
};

/// The records of every adapter in the system's order, or the system's error.
using InterfaceEnumeration = boost::system::result<std::vector<InterfaceRecord>>;

/// What one line of the listing shows for one distinct name.
struct InterfaceSummary {
    /// The adapter name, compared and sorted as bytes.
    std::string name;
    /// Text of the IPv4 address shown, if any.
    std::optional<std::string> ipv4;
    /// Text of the IPv6 address shown, if any.
    std::optional<std::string> ipv6;
};

/// First text of the block: an empty line, the title, an empty line.
inline constexpr std::string_view interfaces_header = "\n📡 网络接口信息：\n\n";
/// Last text of the block, printed after a failure too.
inline constexpr std::string_view interfaces_closing = "\n";

/// False for IPv4 169.254.0.0/16 and for IPv6 addresses whose first group is fe80.
bool is_listed_address(const InterfaceAddress& address);

/// Every unicast address the system reports in preferred state, link-local ones left out.
InterfaceEnumeration enumerate_interfaces();

/// One summary per distinct name, last address of each family winning, sorted by name bytes.
std::vector<InterfaceSummary> summarize_interfaces(std::span<const InterfaceRecord> records);

/// The listing's lines, "  name: ipv4  ipv6\n" each, "-" for a missing address.
std::string interface_lines_text(std::span<const InterfaceRecord> records);

/// The standard-error line for a failed enumeration.
std::string interface_failure_text(const boost::system::error_code& error);

/// Writes the whole block around one enumeration: header, lines or failure, closing.
void write_interface_block(const std::function<InterfaceEnumeration()>& enumerate,
                           const std::function<void(std::string_view)>& out,
                           const std::function<void(std::string_view)>& err);

/// Prints the machine's interfaces with one IPv4 and one IPv6 address each.
void print_network_interfaces();

}  // namespace tachline::startup
