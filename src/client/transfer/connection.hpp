#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "client/lookup/server_address.hpp"
#include "client/transfer/network_options.hpp"

namespace tachline::client {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using steady_clock = std::chrono::steady_clock;

/// A server, the endpoints its name resolved to (in the resolver's order of preference)
/// and how long to wait for a connection or an answer.
struct Server {
    ServerAddress address;
    std::vector<tcp::endpoint> endpoints;
    std::chrono::milliseconds timeout{protocol::probe_timeout_ms};
};

/// Resolves the server's name to the endpoints of the allowed families (the time-out left
/// at its default) by the deadline, or until Ctrl+C; the error message names the server and
/// the cause. The one place a ServerAddress becomes endpoints.
std::variant<Server, std::string> resolve(const ServerAddress& address, Family family,
                                          steady_clock::time_point deadline = steady_clock::time_point::max());

/// The order in which connection attempts are made: the families alternate, starting with
/// the family of the first endpoint, each family keeping its own order.
std::vector<tcp::endpoint> interleave_families(const std::vector<tcp::endpoint>& endpoints);

/// Delay between the starts of two connection attempts to different endpoints.
inline constexpr std::chrono::milliseconds attempt_delay{250};

/// Connects the socket to the first endpoint that accepts: attempts in interleaved order,
/// each started attempt_delay after the previous one or at once when all earlier ones have
/// failed, the others abandoned when one connects. Gives beast::error::timeout at the
/// deadline; when all fail, a refusal if any attempt was refused, else the last error.
net::awaitable<beast::error_code> connect_first(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                                                steady_clock::time_point deadline);

/// Connects as connect_first does, within the one deadline. When the server's address named
/// no port and its addresses refuse, the next ports of the server's range are tried in turn;
/// the first that connects becomes the server's port. Only a refusal moves on: a silent host
/// would cost the same wait again on every port, and an unreachable one cannot answer on any. searched_to is the last
/// port tried when that was not the server's own, else 0.
net::awaitable<beast::error_code> connect_searching_ports(tcp::socket& socket, Server& server,
                                                          steady_clock::time_point deadline, std::uint16_t& searched_to);

/// Whether an answer is an interim one that the final answer to the same request follows:
/// any 1xx but 101, which only answers an Upgrade request, and the client sends none.
bool interim_status(unsigned status);

/// Reads the final answer to a request into a fresh parser with the body limit, skipping the
/// interim answers before it.
net::awaitable<beast::error_code> read_final_answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                    std::optional<beast::http::response_parser<beast::http::string_body>>& parser,
                                                    std::uint64_t body_limit);

/// Ports in words: "port 3000", "ports 3000-3002".
std::string ports_text(std::uint16_t first, std::uint16_t last);

/// A wait in words: "5 s", "0.5 s".
std::string seconds_text(std::chrono::milliseconds wait);

/// "/path?n=" and a fresh random number, which keeps caches out of the way.
std::string cache_busting_target(std::string_view path);

/// This run's test id (24 random hex digits), named by its uploads and its report, so that
/// the server counts what it received of them apart from another test's from the same address.
const std::string& run_test_id();

/// An upload's target: cache-busting, and naming this run's test.
std::string upload_target();

/// A connection failure in words, with the port hint of a bare IPv6 address that may have
/// meant a port.
std::string connection_error_text(const beast::error_code& ec, const ServerAddress& address);

/// Only printable ASCII of a server's text, at most max characters: nothing it sends can
/// move the cursor or change the terminal.
std::string printable(std::string_view text, std::size_t max = 60);

/// How one small GET went.
struct Answer {
    beast::error_code ec;
    /// Response status, 0 when none came.
    unsigned status = 0;
    /// The Content-Type as sent, and the body (up to 1 MiB).
    std::string content_type, body;
    /// From writing the request to the end of the response, milliseconds.
    double rtt_ms = 0;
    /// From the start of the call to its end, milliseconds.
    double waited_ms = 0;
    /// The last port its connection was tried on when the server's other ports were
    /// searched, else 0.
    std::uint16_t searched_to = 0;
    /// The connection's two ends when an answer came: the UDP stream goes between the same
    /// addresses, as its token is bound to the asking address.
    tcp::endpoint local, remote;
};

/// One keep-alive connection for small GETs with a time-out each: latency probes and the report.
class ProbeConnection {
public:
    ProbeConnection(net::any_io_executor executor, const Server& server);
    /// Looks for the server on the next ports of its range until one connects, as
    /// connect_searching_ports does, and keeps that port in server.
    struct SearchPorts {};
    ProbeConnection(net::any_io_executor executor, Server& server, SearchPorts);

    /// Sends GET target and reads the answer, connecting first when needed; the server's
    /// time-out covers the connection set-up, the request and the whole response.
    net::awaitable<Answer> get(std::string target);

    /// The failure of an answer in one line, naming the server and the cause.
    std::string describe_failure(const Answer& answer, const std::string& target) const;

private:
    const Server& server_;
    /// The server whose port is searched for, until a connection is made; else null.
    Server* searching_ = nullptr;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    bool connected_ = false;
};

/// Connects a transfer stream within the server's time-out.
net::awaitable<beast::error_code> connect_stream(beast::tcp_stream& stream, const Server& server);

}  // namespace tachline::client
