/*
 * Resolves a host and port with Asio's blocking resolver and returns the endpoints or an error
 * text; ask_name_servers gives a fixed error without sending a query.
 */
#include "client/name_lookup.hpp"

#include <boost/asio/io_context.hpp>

#include "os_error.hpp"

// Windows asks the system's resolver; the client's own DNS queries are for POSIX systems.
namespace tachline::client::lookup {

std::variant<std::vector<address>, std::string> ask_name_servers(std::string_view, const Files&) {
    return std::string("no such host");
}

std::variant<net::ip::tcp::resolver::results_type, std::string> resolve_endpoints(const std::string& host,
                                                                                 std::uint16_t port) {
    using tcp = net::ip::tcp;
    // The synchronous resolve below needs no run() on this context.
    net::io_context context;
    tcp::resolver resolver(context);
    boost::system::error_code ec;
    // numeric_service has the port text read as a number, not looked up as a service name.
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return error_text(ec);
    if (endpoints.empty()) return std::string("no address");
    return endpoints;
}

}  // namespace tachline::client::lookup
