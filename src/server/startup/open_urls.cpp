#include "server/startup/open_urls.hpp"

#include "common/console.hpp"
#include "server/http/address_text.hpp"
#include "server/startup/qr_code.hpp"

namespace tachline::startup {
namespace {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

constexpr std::string_view title = "\n🔗 在浏览器中打开：\n";

bool is_loopback(const InterfaceAddress& address) {
    if (const auto* v4 = std::get_if<Ipv4Bytes>(&address)) return (*v4)[0] == 127;
    constexpr Ipv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::get<Ipv6Bytes>(address) == loopback;
}

bool is_unspecified(const InterfaceAddress& address) {
    return std::visit([](const auto& bytes) {
        for (std::uint8_t b : bytes) {
            if (b != 0) return false;
        }
        return true;
    }, address);
}

std::string url_of(const InterfaceAddress& address, std::uint16_t port) {
    // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
    std::string url = "http://";
    if (std::holds_alternative<Ipv4Bytes>(address)) {
        url += ipv4_text(std::get<Ipv4Bytes>(address));
    } else {
        url.append("[").append(ipv6_text(std::get<Ipv6Bytes>(address))).append("]");
    }
    return url.append(":").append(std::to_string(port)).append("/");
}

}  // namespace

std::vector<OpenUrl> open_urls(std::span<const InterfaceRecord> records, const boost::asio::ip::tcp::endpoint& bound) {
    const bool takes_ipv6 = bound.address().is_v6();
    // The listing shows one address per family and name, the last one of each: the same here.
    std::vector<InterfaceRecord> kept;
    for (const InterfaceRecord& record : records) {
        if (!is_listed_address(record.address) || is_unspecified(record.address)) continue;
        if (!takes_ipv6 && std::holds_alternative<Ipv6Bytes>(record.address)) continue;
        std::erase_if(kept, [&](const InterfaceRecord& k) {
            return k.name == record.name && k.address.index() == record.address.index();
        });
        kept.push_back(record);
    }
    std::vector<OpenUrl> lan, loopback;
    for (const InterfaceSummary& summary : summarize_interfaces(kept)) {
        for (std::size_t family : {std::size_t{0}, std::size_t{1}}) {
            for (const InterfaceRecord& record : kept) {
                if (record.name != summary.name || record.address.index() != family) continue;
                const bool local = is_loopback(record.address);
                (local ? loopback : lan).push_back({url_of(record.address, bound.port()), record.name, local});
            }
        }
    }
    lan.insert(lan.end(), loopback.begin(), loopback.end());
    return lan;
}

std::string open_urls_text(std::span<const OpenUrl> urls) {
    if (urls.empty()) return "";
    std::string text(title);
    for (const OpenUrl& url : urls) text += "   " + url.url + "  (" + url.interface_name + ")\n";
    return text;
}

std::string phone_url(std::span<const OpenUrl> urls) {
    for (const OpenUrl& url : urls) {
        if (!url.loopback) return url.url;
    }
    return "";
}

std::string results_url(std::string_view url, std::string_view key) {
    return std::string(url) + "results?key=" + std::string(key);
}

std::string results_line(std::span<const OpenUrl> urls, std::string_view key) {
    if (urls.empty()) return "";
    const std::string phone = phone_url(urls);
    return "\n📊 所有结果：" + results_url(phone.empty() ? urls.front().url : phone, key) + "\n";
}

void print_open_urls(const boost::asio::ip::tcp::endpoint& bound, std::string_view results_key) {
    const InterfaceEnumeration records = enumerate_interfaces();
    if (!records) return;  // the interface block has said why already
    const std::vector<OpenUrl> urls = open_urls(*records, bound);
    console::out(open_urls_text(urls));
    const std::string phone = phone_url(urls);
    const bool terminal = console::out_is_terminal();
    if (!phone.empty() && terminal) {
        if (const auto lines = qr_code_lines(phone)) {
            std::string block = "\n📷 用手机扫码打开 " + phone + "：\n";
            for (const std::string& line : *lines) block += line;
            console::out(block);
        }
    }
    const std::string line = results_line(urls, results_key);
    if (line.empty()) return;
    std::string block = line;
    // The results page of a LAN address only: a phone cannot open this machine's loopback.
    if (!phone.empty() && terminal) {
        if (const auto lines = qr_code_lines(results_url(phone, results_key))) {
            for (const std::string& qr : *lines) block += qr;
        }
    }
    console::out(block);
}

}  // namespace tachline::startup
