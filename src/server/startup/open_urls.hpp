#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "server/startup/interfaces.hpp"

namespace tachline::startup {

/// One address a browser elsewhere can open, and the interface that has it.
struct OpenUrl {
    std::string url;
    std::string interface_name;
    /// 127.0.0.0/8 or ::1: for this machine only.
    bool loopback = false;
};

/// The listed addresses as URLs with the bound port: every interface's IPv4 and IPv6 address in
/// the listing's order, loopback ones last; IPv6 ones only when the listener takes IPv6, and
/// never a link-local one, since browsers take no zone in a URL.
std::vector<OpenUrl> open_urls(std::span<const InterfaceRecord> records, const boost::asio::ip::tcp::endpoint& bound);

/// The block after the ready line: a title and one line per URL with its interface; "" when
/// there is none.
std::string open_urls_text(std::span<const OpenUrl> urls);

/// The first URL that is not a loopback one, for a phone to scan; "" when there is none.
std::string phone_url(std::span<const OpenUrl> urls);

/// The results page of a URL ("http://host:port/"), with the key: "http://host:port/results?key=...".
std::string results_url(std::string_view url, std::string_view key);

/// The results line: "📊 所有结果：" and the results page of the phone URL, or of the first
/// URL when no other machine can reach one; "" when there is no URL.
std::string results_line(std::span<const OpenUrl> urls, std::string_view key);

/// Prints the URLs after the ready line and, on a terminal, a QR code of the phone URL; then
/// the results line and, on a terminal, its QR code.
void print_open_urls(const boost::asio::ip::tcp::endpoint& bound, std::string_view results_key);

}  // namespace tachline::startup
