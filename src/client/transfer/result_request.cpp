/*
 * Sends one GET over a connection of its own, blocking the calling thread in run_here, and reduces
 * the answer to none or a line of text.
 */
#include "client/transfer/result_request.hpp"

#include <boost/asio/this_coro.hpp>

#include "client/transfer/run_here.hpp"

namespace tachline::client {

namespace {

net::awaitable<std::optional<std::string>> request_result(const Server& server, std::string target) {
    ProbeConnection connection(co_await net::this_coro::executor, server);
    const Answer answer = co_await connection.get(target);
    if (!answer.ec && answer.status == 200 && answer.body == "OK") co_return std::nullopt;
    // A 200 alone proves little, as other web servers may give it for any path, so the body is
    // quoted.
    if (!answer.ec && answer.status == 200) {
        co_return server.address.url() + std::string(protocol::result_path.substr(1)) + " answered 200 with \"" +
            printable(answer.body, 40) + "\" instead of \"OK\": is this a Tachline server?";
    }
    co_return connection.describe_failure(answer, target);
}

}  // namespace

std::optional<std::string> send_result_request(const Server& server, const std::string& target) {
    auto result = run_here(request_result(server, target));
    // An empty outer optional means interrupted, an empty inner one success, so the two must stay
    // apart.
    if (!result) return std::string("interrupted");
    return std::move(*result);
}

}  // namespace tachline::client
