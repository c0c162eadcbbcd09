#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/http/connection.hpp"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using tachline::http::Deadlines;
using tachline::http::Request;
using tachline::http::Response;
using tachline::http::Router;

Response answer(const Request&) { return {.body_kind = tachline::http::BodyKind::bytes, .bytes = "linger"}; }

/// Both ends of one loopback connection on one event loop, and a router that answers "/".
struct Loopback {
    Loopback() {
        tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        served = acceptor.accept();
        router.add("/", boost::beast::http::verb::get, &answer);
    }

    net::io_context io{1};
    tcp::socket client{io};
    tcp::socket served{io};
    Router router;
};

// One event loop runs both ends, so the order of events is fixed: once the client has read
// the end of the response, the connection waits in its linger read. The client then closes
// and holds the loop past the linger time, so the next pass of the loop finds the read's end
// and the linger time's end together, the read's first. The connection must not be freed
// while any handler of its linger time can still run (the sanitizer build sees it).
TEST(Connection, ClientClosingAsTheLingerTimeEndsFreesTheConnectionOnlyAfterItsTimer) {
    Loopback ends;
    net::io_context& io = ends.io;
    tcp::socket& client = ends.client;
    Deadlines deadlines;
    deadlines.linger = 100ms;

    bool session_ended = false;
    std::exception_ptr session_failure;
    net::co_spawn(io, tachline::http::serve_connection(std::move(ends.served), ends.router, deadlines), [&](std::exception_ptr e) {
        session_ended = true;
        session_failure = e;
    });
    std::string received;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            static constexpr std::string_view request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            co_await net::async_write(client, net::buffer(request), net::use_awaitable);
            net::streambuf input;
            // Read to the end of the stream: the server closes its sending side as it lingers.
            co_await net::async_read(client, input, net::as_tuple(net::use_awaitable));
            received.assign(net::buffers_begin(input.data()), net::buffers_end(input.data()));
            client.close();
            std::this_thread::sleep_for(300ms);
        },
        net::detached);
    io.run();

    EXPECT_TRUE(session_ended);
    EXPECT_FALSE(session_failure);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
    EXPECT_TRUE(received.ends_with("\r\n\r\nlinger")) << received;
}

// Input after the last answer holds the connection for as long as it keeps coming, each byte
// moving the end of the linger on, up to the total linger time; a pause as long as the linger
// time ends it at once.
TEST(Connection, LingerLastsWhileInputComesAndEndsAtAPauseOrItsTotal) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::chrono::milliseconds total;
        /// How long the client goes on sending a byte every 50 ms after its answer.
        std::chrono::milliseconds sending;
        /// When the connection ends, from the client's answer: no sooner than the first,
        /// sooner than the second.
        std::chrono::milliseconds earliest, latest;
    };
    const std::vector<Case> cases = {
        {"a pause ends it", 10s, 900ms, 1100ms, 3s},
        {"the total ends it", 600ms, 3s, 550ms, 2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback ends;
        net::io_context& io = ends.io;
        tcp::socket& client = ends.client;
        Deadlines deadlines;
        deadlines.linger = 300ms;
        deadlines.linger_total = c.total;
        std::atomic<Clock::time_point> ended = Clock::time_point::max();
        net::co_spawn(io, tachline::http::serve_connection(std::move(ends.served), ends.router, deadlines),
                      [&](std::exception_ptr) { ended = Clock::now(); });
        std::thread server([&] { io.run(); });

        static constexpr std::string_view request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        net::write(client, net::buffer(request));
        net::streambuf input;
        boost::system::error_code read_end;
        net::read(client, input, read_end);
        EXPECT_EQ(read_end, net::error::eof);
        const Clock::time_point answered = Clock::now();
        while (Clock::now() - answered < c.sending && ended.load() == Clock::time_point::max()) {
            std::this_thread::sleep_for(50ms);
            boost::system::error_code ignored;
            net::write(client, net::buffer("u", 1), ignored);
        }
        while (Clock::now() - answered < 5s && ended.load() == Clock::time_point::max()) std::this_thread::sleep_for(10ms);
        server.join();
        EXPECT_GE(ended.load() - answered, c.earliest);
        EXPECT_LT(ended.load() - answered, c.latest);
    }
}

}  // namespace
