#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

// The client's own host name lookup on Linux: the hosts file, then the DNS servers of
// resolv.conf over UDP (TCP when an answer is truncated), A and AAAA side by side. It needs
// no name service library at run time, so a static executable finds names in a root that
// holds nothing but /etc/hosts and /etc/resolv.conf. Windows asks the system.
namespace tachline::client::lookup {

namespace net = boost::asio;
using address = net::ip::address;

/// The addresses the hosts file text gives name (case-insensitive, aliases too), in file order.
std::vector<address> addresses_in_hosts(std::string_view hosts_text, std::string_view name);

/// What resolv.conf says about asking DNS servers.
struct ResolverConfig {
    /// The servers in order; 127.0.0.1 and ::1 when the file names none.
    std::vector<address> servers;
    /// Domains tried after (or before, see ndots) a name as given.
    std::vector<std::string> search;
    /// Names with at least this many dots are tried as given first.
    int ndots = 1;
    /// How long one round of queries to one server waits.
    std::chrono::milliseconds timeout{5000};
    /// Rounds over all servers.
    int attempts = 2;
};

/// Reads resolv.conf text: nameserver, search, domain and options ndots/timeout/attempts,
/// with the resolver's limits (3 servers, 6 search domains, timeout 30 s, attempts 5).
ResolverConfig parse_resolv_conf(std::string_view text);

/// The names to ask for, in order: as given and with each search domain, by ndots.
std::vector<std::string> candidate_names(std::string_view name, const ResolverConfig& config);

/// DNS record types the client asks for.
inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_aaaa = 28;

/// A recursive query for one name and type, or empty when the name cannot be sent (an empty
/// label, a label over 63 bytes, over 253 bytes in all).
std::vector<std::uint8_t> make_query(std::uint16_t id, std::string_view name, std::uint16_t type);

/// What one answer says.
struct DnsAnswer {
    enum class Outcome {
        /// The name has addresses of this type (possibly none: NODATA).
        found,
        /// The name does not exist.
        no_such_name,
        /// The server could not or would not answer; ask the next one.
        server_failure,
        /// Truncated over UDP: ask again over TCP.
        truncated,
        /// Not the answer to this query (wrong id, question or form); keep waiting.
        not_ours,
    };
    Outcome outcome = Outcome::not_ours;
    /// The response code of the header (2 SERVFAIL, 5 REFUSED, ...); 0 with server_failure
    /// for an answer that cannot be read.
    int rcode = 0;
    /// The addresses at the end of the name's CNAME chain, in answer order.
    std::vector<address> addresses;
};

/// Reads a response to the query for name and type with the id.
DnsAnswer parse_answer(std::span<const std::uint8_t> message, std::uint16_t id, std::string_view name,
                       std::uint16_t type);

/// How long a lookup may take and what ends it sooner.
struct Bounds {
    /// All candidates, servers and attempts end by then.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    /// Asked while waiting (a few times a second); true ends the lookup with interrupted_text.
    bool (*stop)() = nullptr;
    bool stopped() const { return stop && stop(); }
};

/// Why a lookup that Ctrl+C ended found nothing.
inline constexpr std::string_view interrupted_text = "interrupted";

/// The answer for a name no server is asked about: localhost and names under it are the
/// loopback addresses (IPv6 first), names under .invalid never exist; nothing for other names.
std::optional<std::variant<std::vector<address>, std::string>> special_use_name(std::string_view name);

/// Where the lookup reads its configuration.
struct Files {
    std::string hosts = "/etc/hosts";
    std::string resolv_conf = "/etc/resolv.conf";
};

/// The whole text of a file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

/// Appends a to list unless it is there already.
void add_unique(std::vector<address>& list, const address& a);

/// What the name servers give a valid name that is no literal and not in the hosts file
/// (IPv6 addresses first), or why nothing: the resolv.conf servers on POSIX systems, none on
/// Windows, which resolve_endpoints leaves to the system.
std::variant<std::vector<address>, std::string> ask_name_servers(std::string_view name, const Files& files,
                                                                 const Bounds& bounds = {});

/// An address literal as it is; else a special-use name's answer; else the hosts file; else
/// DNS (IPv6 addresses first). The text says why nothing was found.
std::variant<std::vector<address>, std::string> lookup_host(std::string_view name, const Files& files = {},
                                                            const Bounds& bounds = {});

/// The host's endpoints at the port, for connecting, found within the bounds; the text says
/// why there are none.
std::variant<net::ip::tcp::resolver::results_type, std::string> resolve_endpoints(const std::string& host,
                                                                                 std::uint16_t port,
                                                                                 const Bounds& bounds = {});

}  // namespace tachline::client::lookup
