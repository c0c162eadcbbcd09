#pragma once

#include <chrono>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "client/server_address.hpp"

namespace tachline::client {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

/// A server and the endpoints its name resolved to.
struct Server {
    ServerAddress address;
    tcp::resolver::results_type endpoints;
};

/// Resolves the server's name; the error message names the server and the cause.
std::variant<Server, std::string> resolve(const ServerAddress& address);

/// "/path?n=" and a fresh random number, which keeps caches out of the way.
std::string cache_busting_target(const char* path);

/// How one small GET went.
struct Answer {
    beast::error_code ec;
    /// Response status, 0 when none came.
    unsigned status = 0;
    /// From writing the request to the end of the response, milliseconds.
    double rtt_ms = 0;
};

/// One keep-alive connection for small GETs with a time-out each: latency probes and the report.
class ProbeConnection {
public:
    ProbeConnection(net::any_io_executor executor, const Server& server);

    /// Sends GET target and reads the answer, connecting first when needed; the time-out
    /// covers the connection set-up, the request and the whole response.
    net::awaitable<Answer> get(std::string target, std::chrono::milliseconds timeout);

    /// The failure of an answer in one line, naming the server and the cause.
    std::string describe_failure(const Answer& answer, const std::string& target) const;

private:
    const Server& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    bool connected_ = false;
};

/// Connects a transfer stream; no time-out beyond the system's own.
net::awaitable<beast::error_code> connect_stream(beast::tcp_stream& stream, const Server& server);

}  // namespace tachline::client
