#include "client/connection.hpp"

#include <charconv>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "client/name_lookup.hpp"
#include "client/options.hpp"
#include "os_error.hpp"

namespace tachline::client {

namespace http = beast::http;

namespace {
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
/// Enough for any error page; a probe answer of Tachline's is empty.
constexpr std::uint64_t probe_body_limit = 1 << 20;
}  // namespace

std::variant<Server, std::string> resolve(const ServerAddress& address) {
    auto endpoints = lookup::resolve_endpoints(address.host, address.port);
    if (auto* error = std::get_if<std::string>(&endpoints)) return address.url() + ": cannot resolve " + address.host + ": " + *error;
    return Server{address, std::get<tcp::resolver::results_type>(std::move(endpoints))};
}

std::string cache_busting_target(const char* path) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const double n = std::uniform_real_distribution<double>(0, 1)(generator);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, n).ptr;
    return std::string(path) + "?n=" + std::string(text, end);
}

ProbeConnection::ProbeConnection(net::any_io_executor executor, const Server& server)
    : server_(server), stream_(std::move(executor)) {}

net::awaitable<Answer> ProbeConnection::get(std::string target, std::chrono::milliseconds timeout) {
    Answer answer;
    stream_.expires_after(timeout);
    if (!connected_) {
        buffer_.clear();
        auto [ec, endpoint] = co_await stream_.async_connect(server_.endpoints, use_tuple);
        if (ec) {
            answer.ec = ec;
            stream_.close();
            co_return answer;
        }
        stream_.socket().set_option(tcp::no_delay(true), ec);
        connected_ = true;
    }
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, server_.address.authority());
    request.set(http::field::user_agent, user_agent());
    const auto start = std::chrono::steady_clock::now();
    auto [write_ec, written] = co_await http::async_write(stream_, request, use_tuple);
    answer.ec = write_ec;
    http::response_parser<http::string_body> parser;
    parser.body_limit(probe_body_limit);
    if (!answer.ec) {
        auto [read_ec, read] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
        answer.ec = read_ec;
    }
    answer.rtt_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!answer.ec) answer.status = parser.get().result_int();
    if (answer.ec || !parser.get().keep_alive()) {
        stream_.close();
        connected_ = false;
    }
    stream_.expires_never();
    co_return answer;
}

std::string ProbeConnection::describe_failure(const Answer& answer, const std::string& target) const {
    const std::string url = server_.address.url();
    const std::string path = target.substr(1, target.find('?') - 1);
    if (!answer.ec) return url + path + " answered " + std::to_string(answer.status) + ": is this a Tachline server?";
    if (answer.ec == beast::error::timeout) return url + ": no answer within 5 s";
    if (answer.ec.category() == beast::error_code(http::error::bad_version).category()) {
        return url + path + " did not answer in HTTP (" + answer.ec.message() + "): is this a Tachline server?";
    }
    return url + ": " + error_text(answer.ec);
}

net::awaitable<beast::error_code> connect_stream(beast::tcp_stream& stream, const Server& server) {
    auto [ec, endpoint] = co_await stream.async_connect(server.endpoints, use_tuple);
    if (!ec) stream.socket().set_option(tcp::no_delay(true), ec);
    co_return ec;
}

}  // namespace tachline::client
