/*
 * Lists the machine's network interfaces, one line per distinct name with an IPv4 and an IPv6
 * address. Records from the enumeration are merged by name, sorted, and turned into text that goes
 * out between a fixed header and closing. The enumeration and both outputs are passed in as
 * functions, so the block's order does not depend on the system or the console.
 */
#include "server/startup/interfaces.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/console.hpp"
#include "common/os_error.hpp"
#include "server/http/address_text.hpp"

namespace tachline::startup {

namespace {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

void apply_address(InterfaceSummary& summary, const InterfaceAddress& address) {
    if (const auto* v4 = std::get_if<Ipv4Bytes>(&address)) {
        summary.ipv4 = ipv4_text(*v4);
        return;
    }
    // Both enumerators leave link-local addresses out (is_listed_address), so every address
    // here is one to show: the last of its family wins.
    summary.ipv6 = ipv6_text(std::get<Ipv6Bytes>(address));
}

}  // namespace

bool is_listed_address(const InterfaceAddress& address) {
    if (const auto* v4 = std::get_if<Ipv4Bytes>(&address)) return !((*v4)[0] == 169 && (*v4)[1] == 254);
    const auto& v6 = std::get<Ipv6Bytes>(address);
    return !(v6[0] == 0xfe && v6[1] == 0x80);
}

std::vector<InterfaceSummary> summarize_interfaces(std::span<const InterfaceRecord> records) {
    std::unordered_map<std::string, InterfaceSummary> by_name;
    for (const InterfaceRecord& record : records) {
        auto [entry, created] = by_name.try_emplace(record.name);
        if (created) entry->second.name = record.name;
        apply_address(entry->second, record.address);
    }

    std::vector<InterfaceSummary> summaries;
    summaries.reserve(by_name.size());
    // The map yields its entries in no fixed order, so the sort below is what makes the listing
    // repeatable.
    for (auto& [name, summary] : by_name) summaries.push_back(std::move(summary));
    // std::string compares its chars as unsigned bytes, so non-ASCII names come after ASCII ones.
    std::sort(summaries.begin(), summaries.end(),
              [](const InterfaceSummary& a, const InterfaceSummary& b) { return a.name < b.name; });
    return summaries;
}

std::string interface_lines_text(std::span<const InterfaceRecord> records) {
    std::string text;
    for (const InterfaceSummary& summary : summarize_interfaces(records)) {
        text += "  ";
        text += summary.name;
        text += ": ";
        text += summary.ipv4.value_or("-");
        text += "  ";
        text += summary.ipv6.value_or("-");
        text += '\n';
    }
    return text;
}

std::string interface_failure_text(const boost::system::error_code& error) {
    return "❌ 获取网络接口失败: " + error_text(error) + "\n";
}

void write_interface_block(const std::function<InterfaceEnumeration()>& enumerate,
                           const std::function<void(std::string_view)>& out,
                           const std::function<void(std::string_view)>& err) {
    out(interfaces_header);
    // Runs after the header is out, so the title stands above the lines or the failure alike.
    const InterfaceEnumeration records = enumerate();
    if (records) {
        const std::string lines = interface_lines_text(*records);
        // With no records nothing is written between header and closing, and this is not treated
        // as an error.
        if (!lines.empty()) out(lines);
    } else {
        err(interface_failure_text(records.error()));
    }
    out(interfaces_closing);
}

void print_network_interfaces() {
    write_interface_block(enumerate_interfaces, console::out, console::err);
}

}  // namespace tachline::startup
