#include "client/transfer/connection.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "client/lookup/name_lookup.hpp"
#include "client/transfer/network_options.hpp"
#include "client/transfer/stop.hpp"
#include "client/transfer/zone.hpp"
#include "common/os_error.hpp"
#include "common/use_tuple.hpp"

namespace tachline::client {

namespace http = beast::http;

namespace {
/// Enough for any error page; a probe answer of Tachline's is empty.
constexpr std::uint64_t probe_body_limit = 1 << 20;

/// Why a link-local IPv6 literal cannot be reached, or empty: without a zone no interface
/// is named, and a zone must name one that exists.
std::string link_local_problem(const std::string& host) {
    const std::size_t zone = host.find('%');
    beast::error_code ec;
    const auto bare = net::ip::make_address_v6(host.substr(0, zone), ec);
    if (ec || !bare.is_link_local()) return "";
    if (zone == std::string::npos) {
        return host + " is a link-local address and needs a zone, the interface to use (" + host + zone_example() + ")";
    }
    const auto zoned = net::ip::make_address_v6(host, ec);
    if (!ec && zoned.scope_id() != 0) return "";
    return "no network interface is called " + printable(host.substr(zone + 1), 40);
}

}  // namespace

std::variant<Server, std::string> resolve(const ServerAddress& address, Family family,
                                          steady_clock::time_point deadline) {
    const std::string prefix = address.url() + ": ";
    if (const std::string problem = link_local_problem(address.host); !problem.empty()) return prefix + problem;
    const auto found = lookup::resolve_endpoints(address.host, address.port, {deadline, &stop_requested});
    if (auto* error = std::get_if<std::string>(&found)) return prefix + "cannot resolve " + address.host + ": " + *error;
    const auto& results = std::get<tcp::resolver::results_type>(found);
    Server server{address, {}};
    for (const auto& entry : results) {
        const tcp::endpoint endpoint = entry.endpoint();
        if (family == Family::v4 && !endpoint.address().is_v4()) continue;
        if (family == Family::v6 && !endpoint.address().is_v6()) continue;
        if (std::find(server.endpoints.begin(), server.endpoints.end(), endpoint) == server.endpoints.end()) {
            server.endpoints.push_back(endpoint);
        }
    }
    if (server.endpoints.empty()) {
        const char* which = family == Family::v4 ? "no IPv4 address" : family == Family::v6 ? "no IPv6 address" : "no address";
        return prefix + "cannot resolve " + address.host + ": " + which;
    }
    return server;
}

std::vector<tcp::endpoint> interleave_families(const std::vector<tcp::endpoint>& endpoints) {
    if (endpoints.empty()) return {};
    const bool first_v6 = endpoints.front().address().is_v6();
    std::vector<tcp::endpoint> preferred, other, order;
    for (const tcp::endpoint& e : endpoints) (e.address().is_v6() == first_v6 ? preferred : other).push_back(e);
    for (std::size_t i = 0; i < std::max(preferred.size(), other.size()); ++i) {
        if (i < preferred.size()) order.push_back(preferred[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

namespace {

/// The attempts of one connect_first, shared with the attempts' coroutines, which may
/// outlive the call by the moment their abandoned connects take to end.
struct Race {
    explicit Race(const net::any_io_executor& executor) : wake(executor) {}
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    std::optional<std::size_t> winner;
    /// The last failure, or a refusal once one came: an address that refuses is the host
    /// saying that nothing listens on the port, the most telling of the failures.
    beast::error_code last_error;
    std::size_t running = 0;
    bool over = false;
    /// Cancelled by each attempt that ends, to wake the caller.
    net::steady_timer wake;
};

net::awaitable<void> attempt(std::shared_ptr<Race> race, std::size_t index, tcp::endpoint endpoint) {
    auto [ec] = co_await race->sockets[index]->async_connect(endpoint, use_tuple);
    --race->running;
    if (race->over) co_return;
    if (!ec && !race->winner) {
        race->winner = index;
    } else if (ec && race->last_error != net::error::connection_refused) {
        race->last_error = ec;
    }
    race->wake.cancel();
}

}  // namespace

net::awaitable<beast::error_code> connect_first(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                                                steady_clock::time_point deadline) {
    const auto executor = co_await net::this_coro::executor;
    const std::vector<tcp::endpoint> order = interleave_families(endpoints);
    auto race = std::make_shared<Race>(executor);
    race->last_error = net::error::host_not_found;
    std::size_t next = 0;
    auto next_start = steady_clock::now();
    bool timed_out = false;
    for (;;) {
        if (race->winner) break;
        const auto now = steady_clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        if (next < order.size() && (now >= next_start || race->running == 0)) {
            race->sockets.push_back(std::make_unique<tcp::socket>(executor));
            ++race->running;
            net::co_spawn(executor, attempt(race, next, order[next]), net::detached);
            ++next;
            next_start = now + attempt_delay;
            continue;
        }
        if (next == order.size() && race->running == 0) break;
        race->wake.expires_at(next < order.size() ? std::min(next_start, deadline) : deadline);
        co_await race->wake.async_wait(use_tuple);
    }
    race->over = true;
    for (std::size_t i = 0; i < race->sockets.size(); ++i) {
        beast::error_code ignored;
        if (!race->winner || i != *race->winner) race->sockets[i]->close(ignored);
    }
    if (race->winner) {
        socket = std::move(*race->sockets[*race->winner]);
        co_return beast::error_code{};
    }
    co_return timed_out ? beast::error_code(beast::error::timeout) : race->last_error;
}

net::awaitable<beast::error_code> connect_searching_ports(tcp::socket& socket, Server& server,
                                                          steady_clock::time_point deadline, std::uint16_t& searched_to) {
    searched_to = 0;
    std::vector<tcp::endpoint> endpoints = server.endpoints;
    for (std::uint16_t port = server.address.port;; ++port) {
        for (tcp::endpoint& endpoint : endpoints) endpoint.port(port);
        if (port != server.address.port) searched_to = port;
        const beast::error_code ec = co_await connect_first(socket, endpoints, deadline);
        if (!ec) {
            server.address.port = port;
            server.endpoints = std::move(endpoints);
            co_return ec;
        }
        if (ec != net::error::connection_refused || server.address.port_given || port < protocol::port_first ||
            port >= protocol::port_last) {
            co_return ec;
        }
    }
}

bool interim_status(unsigned status) { return status >= 100 && status < 200 && status != 101; }

net::awaitable<beast::error_code> read_final_answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                    std::optional<http::response_parser<http::string_body>>& parser,
                                                    std::uint64_t body_limit) {
    for (;;) {
        parser.emplace();
        parser->body_limit(body_limit);
        auto [ec, read] = co_await http::async_read(stream, buffer, *parser, use_tuple);
        if (ec || !interim_status(parser->get().result_int())) co_return ec;
    }
}

std::string ports_text(std::uint16_t first, std::uint16_t last) {
    if (first == last) return "port " + std::to_string(first);
    return "ports " + std::to_string(first) + "-" + std::to_string(last);
}

std::string seconds_text(std::chrono::milliseconds wait) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(wait.count()) / 1000);
    return text;
}

std::string cache_busting_target(std::string_view path) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const double n = std::uniform_real_distribution<double>(0, 1)(generator);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, n).ptr;
    return std::string(path) + "?n=" + std::string(text, end);
}

const std::string& run_test_id() {
    static const std::string id = [] {
        static constexpr char hex[] = "0123456789abcdef";
        std::random_device source;
        std::string text;
        for (int i = 0; i < 24; ++i) text += hex[source() & 15];
        return text;
    }();
    return id;
}

std::string upload_target() {
    return cache_busting_target(protocol::upload_path) + "&" + std::string(protocol::upload_test_key) + "=" + run_test_id();
}

std::string connection_error_text(const beast::error_code& ec, const ServerAddress& address) {
    std::string text = error_text(ec);
    if (ec == net::error::eof || ec == http::error::end_of_stream) text = "the server closed the connection";
    if (ec == http::error::partial_message) text = "the server closed the connection in the middle of an answer";
    if (!address.port_hint.empty()) text += " (write " + address.port_hint + " for a port)";
    return text;
}

std::string printable(std::string_view text, std::size_t max) {
    std::string shown;
    for (char c : text) {
        if (shown.size() >= max) {
            shown += "...";
            break;
        }
        shown += c >= ' ' && c <= '~' ? c : '?';
    }
    return shown;
}

ProbeConnection::ProbeConnection(net::any_io_executor executor, const Server& server)
    : server_(server), stream_(std::move(executor)) {}

ProbeConnection::ProbeConnection(net::any_io_executor executor, Server& server, SearchPorts)
    : server_(server), searching_(&server), stream_(std::move(executor)) {}

net::awaitable<Answer> ProbeConnection::get(std::string target) {
    Answer answer;
    const auto called = steady_clock::now();
    const auto deadline = called + server_.timeout;
    if (!connected_) {
        buffer_.clear();
        if (searching_) {
            answer.ec = co_await connect_searching_ports(stream_.socket(), *searching_, deadline, answer.searched_to);
            // Once a port has answered it is the server's: a later connection goes there alone.
            if (!answer.ec) searching_ = nullptr;
        } else {
            answer.ec = co_await connect_first(stream_.socket(), server_.endpoints, deadline);
        }
        if (answer.ec) {
            stream_.close();
            answer.waited_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - called).count();
            co_return answer;
        }
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        connected_ = true;
    }
    stream_.expires_at(deadline);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, server_.address.authority());
    request.set(http::field::user_agent, user_agent());
    const auto start = steady_clock::now();
    auto [write_ec, written] = co_await http::async_write(stream_, request, use_tuple);
    answer.ec = write_ec;
    std::optional<http::response_parser<http::string_body>> parser;
    if (!answer.ec) answer.ec = co_await read_final_answer(stream_, buffer_, parser, probe_body_limit);
    const auto end = steady_clock::now();
    answer.rtt_ms = std::chrono::duration<double, std::milli>(end - start).count();
    answer.waited_ms = std::chrono::duration<double, std::milli>(end - called).count();
    if (!answer.ec) {
        answer.status = parser->get().result_int();
        answer.content_type = std::string(parser->get()[http::field::content_type]);
        answer.body = std::move(parser->get().body());
        beast::error_code ignored;
        answer.local = stream_.socket().local_endpoint(ignored);
        answer.remote = stream_.socket().remote_endpoint(ignored);
    }
    // After a 101 the connection no longer speaks HTTP.
    if (answer.ec || !parser->get().keep_alive() || answer.status == 101) {
        stream_.close();
        connected_ = false;
    }
    stream_.expires_never();
    co_return answer;
}

std::string ProbeConnection::describe_failure(const Answer& answer, const std::string& target) const {
    const ServerAddress& address = server_.address;
    if (answer.searched_to == protocol::port_last && answer.ec == net::error::connection_refused) {
        return address.url() + ": nothing listens on " + ports_text(address.port, protocol::port_last) + " of " +
               address.host + " (" + connection_error_text(answer.ec, address) + ")";
    }
    std::string url = address.url();
    if (answer.searched_to > address.port) {
        // The search stopped at a port that did not refuse: the failure is that port's.
        ServerAddress tried = address;
        tried.port = answer.searched_to;
        url = tried.url() + " (nothing listens on " + ports_text(address.port, answer.searched_to - 1) + ")";
    }
    const std::string path = target.substr(1, target.find('?') - 1);
    if (!answer.ec) {
        std::string text = url + path + " answered " + std::to_string(answer.status);
        if (answer.status == 200) text += " with a " + std::to_string(answer.body.size()) + "-byte body";
        return text + ": is this a Tachline server?";
    }
    if (answer.ec == beast::error::timeout) return url + ": no answer within " + seconds_text(server_.timeout);
    if (answer.ec.category() == beast::error_code(http::error::bad_version).category() &&
        answer.ec != http::error::end_of_stream && answer.ec != http::error::partial_message) {
        return url + path + " did not answer in HTTP (" + answer.ec.message() + "): is this a Tachline server?";
    }
    return url + ": " + connection_error_text(answer.ec, server_.address);
}

net::awaitable<beast::error_code> connect_stream(beast::tcp_stream& stream, const Server& server) {
    auto ec = co_await connect_first(stream.socket(), server.endpoints, steady_clock::now() + server.timeout);
    if (!ec) stream.socket().set_option(tcp::no_delay(true), ec);
    co_return ec;
}

}  // namespace tachline::client
