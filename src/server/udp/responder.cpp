#include "server/udp/responder.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "common/console.hpp"
#include "common/use_tuple.hpp"

namespace tachline::udp {


namespace {

/// Room for a burst of datagrams while the loop is busy: a flood from one address must not
/// push another's datagrams out of the queue.
constexpr int receive_buffer_bytes = 4 * 1024 * 1024;

std::atomic<int> bound_port{-1};

}  // namespace

Responder::Responder(TokenStore& store) : store_(store) {}

boost::system::error_code Responder::bind(const net::ip::udp::endpoint& address) {
    boost::system::error_code ec;
    socket_.open(address.protocol(), ec);
    if (!ec && address.address().is_v6()) socket_.set_option(net::ip::v6_only(false), ec);
    if (!ec) socket_.bind(address, ec);
    if (ec) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        return ec;
    }
    // A smaller buffer than asked for still works: only a burst has less room.
    boost::system::error_code ignored;
    socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer_bytes), ignored);
    socket_.non_blocking(true, ignored);
    port_ = address.port();
    return ec;
}

std::unique_ptr<Responder> Responder::start(std::uint16_t port, bool v4_only, TokenStore& store,
                                            boost::system::error_code& failure, DatagramHandler* handler) {
    std::unique_ptr<Responder> responder(new Responder(store));
    responder->handler_ = handler;
    failure = {};
    if (!v4_only) failure = responder->bind({net::ip::address_v6::any(), port});
    // A kernel without IPv6 has no such socket family; IPv4 clients still come.
    if (v4_only || failure == net::error::address_family_not_supported)
        failure = responder->bind({net::ip::address_v4::any(), port});
    if (failure) return nullptr;
    net::co_spawn(responder->context_, responder->receive_loop(), [](const std::exception_ptr& e) {
        if (!e) return;
        // Only a bug ends the loop: the server would go on without its UDP answers.
        console::err("unrecoverable error in the UDP responder\n");
        std::abort();
    });
    if (handler != nullptr) {
        handler->attach([r = responder.get()](std::span<const std::uint8_t> datagram, const net::ip::udp::endpoint& to) {
            boost::system::error_code ec;
            r->socket_.send_to(net::buffer(datagram.data(), datagram.size()), to, 0, ec);
            return !ec;
        });
        net::co_spawn(responder->context_, responder->tick_loop(), [](const std::exception_ptr& e) {
            if (!e) return;
            console::err("unrecoverable error in the UDP responder's timers\n");
            std::abort();
        });
    }
    responder->thread_ = std::thread([r = responder.get()] { r->context_.run(); });
    return responder;
}

Responder::~Responder() {
    // On its own thread the socket closes (its pending receive ends as aborted), then the
    // loop stops, the timers' waits with it: nothing is left pending when the process ends.
    if (thread_.joinable()) {
        net::post(context_, [this] {
            boost::system::error_code ec;
            socket_.close(ec);
            context_.stop();
        });
        thread_.join();
    }
}

net::awaitable<void> Responder::receive_loop() {
    net::ip::udp::endpoint from;
    net::steady_timer pause(context_);
    for (;;) {
        auto [ec, n] = co_await socket_.async_receive_from(net::buffer(in_), from, use_tuple);
        if (ec == net::error::operation_aborted) co_return;
        if (ec) {
            // Windows tells of an earlier answer's port unreachable as an error of the next
            // receive: it ends nothing. Anything else (out of buffers) eases off a moment
            // rather than spinning.
            if (ec != net::error::connection_reset && ec != net::error::connection_refused) {
                pause.expires_after(std::chrono::milliseconds(10));
                co_await pause.async_wait(use_tuple);
            }
            continue;
        }
        const auto now = TokenStore::Clock::now();
        if (handler_ != nullptr && n > 0 && handler_->takes(in_[0])) {
            handler_->receive(std::span(in_.data(), n), from, now);
            continue;
        }
        const std::optional<std::size_t> reply =
            answer(std::span(in_.data(), n), from.address(), std::span(out_), store_, counters_, now);
        if (!reply) continue;
        // Never waits: an answer the socket cannot take at once is dropped like a lost one.
        boost::system::error_code send_ec;
        socket_.send_to(net::buffer(out_.data(), *reply), from, 0, send_ec);
        if (send_ec) {
            counters_.send_failed.fetch_add(1, std::memory_order_relaxed);
        } else {
            counters_.answered.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

net::awaitable<void> Responder::tick_loop() {
    net::steady_timer timer(context_);
    for (;;) {
        timer.expires_after(handler_->active() ? tick_interval : idle_tick_interval);
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec == net::error::operation_aborted) co_return;
        handler_->tick(TokenStore::Clock::now());
    }
}

void set_service_port(std::optional<std::uint16_t> port) { bound_port.store(port ? *port : -1); }

std::optional<std::uint16_t> service_port() {
    const int port = bound_port.load();
    if (port < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace tachline::udp
