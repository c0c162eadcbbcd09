#include "server/http/connection.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/use_tuple.hpp"
#include "server/http/discard_body.hpp"
#include "server/http/discard_socket.hpp"
#include "server/http/response_write.hpp"
#include "server/http/socket_progress.hpp"
#include "server/http/watchdog.hpp"
#include "server/http/websocket_key.hpp"

namespace tachline::http {

namespace {

namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using status = bhttp::status;

/// The read buffer never holds more: a head is refused at request_head_limit, and body
/// framing at chunk_framing_limit, so this is only reached by a head read past its end.
constexpr std::size_t read_buffer_limit = 2 * request_head_limit;
/// First read of an idle connection: enough for a usual head, small enough to cost little.
constexpr std::size_t first_read_size = 4096;

// The parser refuses the HTTP/2 connection preface; such a client gets no answer at all.
bool starts_with_http2_preface(const beast::flat_buffer& buffer) {
    static constexpr std::string_view preface = "PRI * HTTP/2.0\r\n";
    const auto data = buffer.cdata();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    return received.starts_with(preface);
}

bool expects_continue(const bhttp::request_header<>& header) {
    return header.version() == 11 && beast::iequals(header[bhttp::field::expect], "100-continue");
}

/// The answer to a head that could not be read; none when the connection just ends.
std::optional<status> refusal_for(const boost::system::error_code& error) {
    if (error == bhttp::error::header_limit || error == bhttp::error::buffer_overflow) {
        return status::request_header_fields_too_large;
    }
    if (error == bhttp::error::end_of_stream || error == bhttp::error::partial_message) return std::nullopt;
    if (error.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) return status::bad_request;
    return std::nullopt;
}

/// Whether the last transfer coding named is chunked; a body in any other coding has no
/// end this server could find, so its request is refused rather than misread.
bool ends_chunked(const bhttp::request_header<>& header) {
    std::string_view last;
    const auto [first, end] = header.equal_range(bhttp::field::transfer_encoding);
    for (auto field = first; field != end; ++field) {
        for (const auto token : bhttp::token_list(field->value())) last = token;
    }
    return beast::iequals(last, "chunked");
}

/// A head whose framing this server will not guess at: it is answered 400 and the
/// connection closes, since where its body ends is unknown.
bool ambiguous_framing(const bhttp::request_header<>& header) {
    if (header.version() >= 11 && header.count(bhttp::field::host) != 1) return true;
    return header.count(bhttp::field::transfer_encoding) > 0 && !ends_chunked(header);
}

/// The path and query of a target in origin form, or of one in absolute form without its
/// scheme and authority.
std::pair<std::string_view, std::optional<std::string_view>> split_target(std::string_view target) {
    const std::size_t scheme_end = target.find("://");
    if (!target.starts_with('/') && scheme_end != std::string_view::npos &&
        (beast::iequals(target.substr(0, scheme_end), "http") || beast::iequals(target.substr(0, scheme_end), "https"))) {
        target.remove_prefix(std::min(target.size(), target.find_first_of("/?", scheme_end + 3)));
        if (target.empty() || target.front() == '?') {
            static constexpr std::string_view root = "/";
            return {root, target.empty() ? std::nullopt : std::optional(target.substr(1))};
        }
    }
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return {target, std::nullopt};
    return {target.substr(0, question), target.substr(question + 1)};
}

/// What the connection waits for; its deadline follows from it.
enum class WaitFor : std::uint8_t {
    /// The first byte of a request.
    first_byte,
    /// The rest of a request head.
    rest_of_head,
    /// A request body and the response, for as long as either moves.
    transfer,
    /// Input after the last response, read and thrown away until the client closes, pauses
    /// for the linger time or the total linger time has passed.
    linger,
};

/// Where the current request's body stands.
enum class BodyState : std::uint8_t {
    /// Read to its end, or there was none.
    complete,
    /// Of declared length: body_left_ bytes still to come, taken past the parser.
    counted,
    /// Chunked: read through the parser, which finds its end.
    chunked,
    /// Broke off: the connection cannot go on.
    broken,
    /// Its chunk framing outgrew its bound: answered 400, and the connection cannot go on.
    framing_too_long,
};

/// One connection: reads requests, routes them, writes the answers and drains the bodies,
/// beside a watchdog that closes it once its deadline passes.
class Connection final {
public:
    Connection(tcp::socket socket, const Router& router, Deadlines deadlines, ConnectionSlot* slot)
        : socket_(std::move(socket)), router_(router), deadlines_(deadlines), slot_(slot),
          watchdog_(socket_.get_executor(), std::min({deadlines.first_byte, deadlines.head, deadlines.transfer})) {
        buffer_.max_size(read_buffer_limit);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    net::awaitable<void> run();

private:
    net::awaitable<void> serve(std::exception_ptr& failure);
    net::awaitable<bool> serve_one(bool first);
    net::awaitable<boost::system::error_code> read_head(bool first);
    net::awaitable<boost::system::error_code> read_more();
    Request make_request(const bhttp::request_header<>& header) const;
    Framing framing_for(const Routed& routed, const bhttp::request_header<>& header) const;
    net::awaitable<bool> respond(const Routed& routed, const bhttp::request_header<>& header);
    net::awaitable<void> serve_websocket(const Router::WebSocketRoute& route, const Request& request);
    net::awaitable<void> serve_feed(beast::websocket::stream<tcp::socket&>& session, std::shared_ptr<FeedQueue> feed);
    void enter_quiet_feed();
    net::awaitable<std::optional<WriteResult>> respond_beside_body(const Response& response, Framing framing,
                                                                   bool send_continue);
    void begin_body();
    /// Reads a body of at most `limit` bytes into body_ for the handler; the refusal's status otherwise.
    net::awaitable<std::optional<status>> read_body(std::size_t limit, bool send_continue);
    bool body_ended() const { return body_ != BodyState::counted && body_ != BodyState::chunked; }
    net::awaitable<void> drain_body(const Response& response);
    /// Returns the body bytes it drained.
    net::awaitable<std::uint64_t> drain_counted();
    net::awaitable<void> drain_chunked();
    net::awaitable<void> refuse(status answer);
    void enter(WaitFor what, std::chrono::milliseconds allowed);
    bool evict();
    void check_acknowledged_progress(Clock::time_point now);
    net::awaitable<void> linger();

    tcp::socket socket_;
    const Router& router_;
    const Deadlines deadlines_;
    /// Where the connection tells whether it is idle; none when no limit counts it.
    ConnectionSlot* const slot_;
    PeerAddress peer_;
    tcp::endpoint local_;
    /// The body a handler asked for, read whole before it runs.
    std::string body_text_;
    bool body_read_ = false;
    /// Bytes read but not yet parsed; freed whenever the connection is idle.
    beast::flat_buffer buffer_;
    /// Parser of the current request; a fresh one per request.
    std::optional<bhttp::request_parser<discard_body>> parser_;
    /// Bytes of a counted body still to come.
    std::uint64_t body_left_ = 0;
    /// Throws away counted body bytes straight off the socket.
    SocketDiscarder discarder_;
    // The small members side by side: an idle connection's size is the server's memory.
    BodyState body_ = BodyState::complete;
    WaitFor waiting_for_ = WaitFor::first_byte;
    /// Whether the client has closed its sending side: nothing is left to linger for.
    bool peer_closed_ = false;
    /// Whether the watchdog closed the connection at its deadline, or it was closed, idle, for
    /// another connection.
    bool expired_ = false;
    /// Whether the connection has become a WebSocket session.
    bool websocket_ = false;
    /// Whether a response of undeclared length is being written: the client taking it is
    /// progress too.
    bool watching_acknowledged_ = false;
    /// The client's acknowledged output when it was last looked at.
    std::optional<std::uint64_t> acknowledged_;
    /// When the acknowledged output was last seen to grow.
    Clock::time_point last_progress_;
    /// Ends the connection unless what it waits for comes in time.
    Watchdog watchdog_;
};

net::awaitable<void> Connection::run() {
    boost::system::error_code ec;
    peer_ = socket_.remote_endpoint(ec);
    if (ec) co_return;
    local_ = socket_.local_endpoint(ec);
    if (ec) co_return;
    socket_.set_option(tcp::no_delay(true), ec);
    enter(WaitFor::first_byte, deadlines_.first_byte);
    watchdog_.start(
        [this](Clock::time_point now) {
            if (waiting_for_ == WaitFor::transfer && watching_acknowledged_) check_acknowledged_progress(now);
        },
        [this] {
            // Closing ends every wait of the serving side at once.
            expired_ = true;
            boost::system::error_code ignored;
            socket_.close(ignored);
        });
    // Closing for another is asked on this connection's own event loop, so it never meets a
    // step of the serving side halfway.
    if (slot_ != nullptr) slot_->evict = [this] { return evict(); };
    std::exception_ptr failure;
    co_await serve(failure);
    if (slot_ != nullptr) slot_->evict = nullptr;
    // The linger time is one more deadline of the watchdog: no timer of its own whose
    // handler could outlive the connection.
    if (!failure && socket_.is_open() && !peer_closed_) co_await linger();
    co_await watchdog_.stop();
    // Once the watchdog has closed the socket, what the serving side threw is only the echo.
    if (failure && !expired_) std::rethrow_exception(failure);
    socket_.close(ec);
}

// Caught here and rethrown by run() once the watchdog has stopped, since its timer's handler
// refers to this connection.
net::awaitable<void> Connection::serve(std::exception_ptr& failure) {
    try {
        for (bool first = true;; first = false) {
            const bool more = co_await serve_one(first);
            if (!more) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
}

// A connection waiting for a request, or for a head that has not ended, has no request in
// progress; a head's bytes do not make it younger, or a client could keep it so by dribbling.
void Connection::enter(WaitFor what, std::chrono::milliseconds allowed) {
    const Clock::time_point now = Clock::now();
    waiting_for_ = what;
    watchdog_.expire_at(now + allowed);
    if (slot_ == nullptr) return;
    if (what == WaitFor::first_byte) {
        slot_->idle_from(now, websocket_ ? quiet_probe_socket_after : idle_after);
    } else if (what != WaitFor::rest_of_head) {
        slot_->busy();
    }
}

// Closed for another only while still idle and with nothing unread, so that no request is cut
// and the close is a plain end of stream (a probe WebSocket's after a Going Away close frame)
// rather than a reset.
bool Connection::evict() {
    if (waiting_for_ != WaitFor::first_byte && waiting_for_ != WaitFor::rest_of_head) return false;
    if (slot_->evictable_from() > Clock::now()) return false;
    boost::system::error_code ec;
    if (socket_.available(ec) > 0 || ec) return false;
    if (websocket_) {
        // No frame of the session is being written: it writes only in answer to a message.
        static constexpr unsigned char going_away[] = {0x88, 0x02, 0x03, 0xE9};
        socket_.non_blocking(true, ec);
        socket_.send(net::buffer(going_away), 0, ec);
    }
    expired_ = true;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
    return true;
}

// The client taking a long response shows only in its acknowledgements, so they are looked at
// four times per deadline: the response ends between one and one and a quarter deadlines
// after they stopped.
void Connection::check_acknowledged_progress(Clock::time_point now) {
    const std::optional<std::uint64_t> acknowledged = bytes_acknowledged(static_cast<std::intptr_t>(socket_.native_handle()));
    if (!acknowledged || acknowledged != acknowledged_) last_progress_ = now;
    acknowledged_ = acknowledged;
    if (now < last_progress_ + deadlines_.transfer) {
        watchdog_.expire_at(std::min(last_progress_ + deadlines_.transfer, now + deadlines_.transfer / 4));
    }
}

// Parsed here rather than by Beast's read operation: the deadline of a head runs from its
// first byte, and a head that arrives whole is parsed without another trip through the
// event loop.
net::awaitable<boost::system::error_code> Connection::read_head(bool first) {
    enter(WaitFor::first_byte, first ? deadlines_.first_byte : deadlines_.keep_alive);
    if (buffer_.size() == 0) {
        // An idle connection holds no buffer: it waits for the socket to become readable
        // and takes its read buffer only then, so thousands of idle clients cost little.
        buffer_.shrink_to_fit();
        auto [wait_error] = co_await socket_.async_wait(tcp::socket::wait_read, use_tuple);
        if (wait_error) co_return wait_error;
        if (const boost::system::error_code ec = co_await read_more()) co_return ec;
    }
    enter(WaitFor::rest_of_head, deadlines_.head);
    for (;;) {
        boost::system::error_code ec;
        buffer_.consume(parser_->put(buffer_.data(), ec));
        if (ec != bhttp::error::need_more) co_return ec;
        if (buffer_.size() >= read_buffer_limit) co_return bhttp::error::header_limit;
        if (const boost::system::error_code read_error = co_await read_more()) co_return read_error;
    }
}

net::awaitable<boost::system::error_code> Connection::read_more() {
    const std::size_t room = std::min(read_buffer_limit - buffer_.size(),
                                      std::max(first_read_size, buffer_.capacity() - buffer_.size()));
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), use_tuple);
    buffer_.commit(n);
    if (ec != net::error::eof) co_return ec;
    peer_closed_ = true;
    if (!parser_->got_some()) co_return bhttp::error::end_of_stream;
    boost::system::error_code eof_error;
    parser_->put_eof(eof_error);
    co_return eof_error ? eof_error : boost::system::error_code(bhttp::error::partial_message);
}

net::awaitable<bool> Connection::serve_one(bool first) {
    parser_.emplace();
    parser_->header_limit(request_head_limit);
    parser_->body_limit(boost::none);

    if (const boost::system::error_code read_error = co_await read_head(first)) {
        if (starts_with_http2_preface(buffer_)) co_return false;
        if (const std::optional<status> answer = refusal_for(read_error)) co_await refuse(*answer);
        co_return false;
    }

    // The parser takes HTTP/1.0 and HTTP/1.1 only; any other version was refused above.
    const bhttp::request_header<>& header = parser_->get();
    if (ambiguous_framing(header)) {
        co_await refuse(status::bad_request);
        co_return false;
    }
    Request request = make_request(header);
    body_read_ = false;
    body_text_ = {};
    if (const std::size_t limit = router_.body_limit(request.path, request.method); limit > 0) {
        if (const std::optional<status> refusal = co_await read_body(limit, expects_continue(header))) {
            co_await refuse(*refusal);
            co_return false;
        }
        request.body = body_text_;
    }
    if (beast::websocket::is_upgrade(header)) {
        if (const Router::WebSocketRoute* route = router_.websocket(request.path)) {
            co_await serve_websocket(*route, request);
            co_return false;
        }
    }
    const Routed routed = router_.route(request);
    co_return co_await respond(routed, header);
}

Request Connection::make_request(const bhttp::request_header<>& header) const {
    Request request;
    request.method = header.method();
    std::tie(request.path, request.query) = split_target(header.target());
    request.headers = &header;
    request.peer = peer_;
    request.local = local_;
    return request;
}

Framing Connection::framing_for(const Routed& routed, const bhttp::request_header<>& header) const {
    // Over HTTP/1.0 a transfer coding is not understood by every hop: its end is not trusted
    // as the start of another request.
    const bool coded_1_0 = header.version() < 11 && header.count(bhttp::field::transfer_encoding) > 0;
    return {.version = header.version(), .keep_alive = parser_->keep_alive() && !coded_1_0,
            .head_only = routed.head_only};
}

net::awaitable<bool> Connection::respond(const Routed& routed, const bhttp::request_header<>& header) {
    enter(WaitFor::transfer, deadlines_.transfer);
    begin_body();
    Framing framing = framing_for(routed, header);
    watching_acknowledged_ = routed.response.body_kind == BodyKind::repeated_block && !routed.head_only;
    if (watching_acknowledged_) {
        last_progress_ = Clock::now();
        acknowledged_.reset();
        watchdog_.expire_at(last_progress_ + deadlines_.transfer / 4);
    }
    const bool continue_expected = expects_continue(header);
    std::optional<WriteResult> written;
    if (body_ended()) {
        written = co_await write_response(socket_, routed.response, framing);
    } else if (continue_expected && beast::http::to_status_class(routed.response.status) !=
                                        beast::http::status_class::successful) {
        // The client holds its body back until told to send it: refused, it is never asked to.
        framing.keep_alive = false;
        written = co_await write_response(socket_, routed.response, framing);
    } else {
        written = co_await respond_beside_body(routed.response, framing, continue_expected);
    }
    watching_acknowledged_ = false;
    co_return written && !written->error && !written->close && body_ == BodyState::complete;
}

// A body no handler reads is drained all the same, beside the answer, so that the next
// request can be read; none when the interim answer could not be written.
net::awaitable<std::optional<WriteResult>> Connection::respond_beside_body(const Response& response, Framing framing,
                                                                           bool send_continue) {
    using namespace net::experimental::awaitable_operators;
    if (send_continue && co_await write_continue(socket_)) co_return std::nullopt;
    const WriteResult written = co_await (write_response(socket_, response, framing) && drain_body(response));
    discarder_.release();
    if (body_ == BodyState::framing_too_long && !written.error) co_await refuse(status::bad_request);
    co_return written;
}

net::awaitable<std::optional<status>> Connection::read_body(std::size_t limit, bool send_continue) {
    if (parser_->is_done()) {
        body_read_ = true;
        co_return std::nullopt;
    }
    if (parser_->chunked() || !parser_->content_length()) co_return status::length_required;
    const std::uint64_t length = *parser_->content_length();
    if (length > limit) co_return status::payload_too_large;
    enter(WaitFor::transfer, deadlines_.transfer);
    if (send_continue && co_await write_continue(socket_)) co_return status::bad_request;
    const auto size = static_cast<std::size_t>(length);
    const std::size_t buffered = std::min(buffer_.size(), size);
    const auto* data = static_cast<const char*>(buffer_.data().data());
    body_text_.assign(data, buffered);
    buffer_.consume(buffered);
    if (body_text_.size() < size) {
        const std::size_t have = body_text_.size();
        body_text_.resize(size);
        auto [ec, n] = co_await net::async_read(socket_, net::buffer(body_text_.data() + have, size - have), use_tuple);
        if (ec) co_return status::bad_request;
    }
    body_read_ = true;
    co_return std::nullopt;
}

void Connection::begin_body() {
    body_left_ = 0;
    if (body_read_ || parser_->is_done()) {
        body_ = BodyState::complete;
    } else if (!parser_->chunked() && parser_->content_length()) {
        body_ = BodyState::counted;
        body_left_ = parser_->content_length_remaining().value_or(0);
    } else {
        body_ = BodyState::chunked;
    }
    parser_->eager(true);
}

net::awaitable<void> Connection::drain_body(const Response& response) {
    // Body bytes drained and not yet told to the response's counter, if it has one; the
    // chunk parser hands its chunks' bytes here instead of to the discarding body. The
    // parser is fed no more once the body has ended, and the next request has a new one.
    std::uint64_t untold = 0;
    auto take_chunk = [&untold](std::uint64_t, beast::string_view data, beast::error_code&) {
        untold += data.size();
        return data.size();
    };
    if (response.body_counter) parser_->on_chunk_body(take_chunk);
    while (!body_ended()) {
        if (body_ == BodyState::counted) {
            untold += co_await drain_counted();
        } else {
            co_await drain_chunked();
        }
        if (response.body_counter && untold > 0) {
            response.body_counter(untold);
            untold = 0;
        }
        if (!body_ended()) enter(WaitFor::transfer, deadlines_.transfer);
    }
}

// What the head's read took of the body is dropped from the buffer; the rest straight off
// the socket, without the parser.
net::awaitable<std::uint64_t> Connection::drain_counted() {
    if (buffer_.size() > 0) {
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), body_left_));
        buffer_.consume(taken);
        body_left_ -= taken;
        if (body_left_ == 0) body_ = BodyState::complete;
        co_return taken;
    }
    auto [ec, discarded] = co_await discarder_.discard(socket_, body_left_);
    body_left_ -= discarded;
    if (ec) {
        body_ = BodyState::broken;
        body_left_ = 0;
    } else if (body_left_ == 0) {
        body_ = BodyState::complete;
    }
    co_return discarded;
}

net::awaitable<void> Connection::drain_chunked() {
    auto [ec, ignored] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, use_tuple);
    // The eager parser takes every body byte it is given: what it leaves is an unfinished
    // chunk-size line or trailer.
    if (ec == bhttp::error::buffer_overflow || (!ec && !parser_->is_done() && buffer_.size() > chunk_framing_limit)) {
        body_ = BodyState::framing_too_long;
    } else if (ec) {
        body_ = BodyState::broken;
    } else if (parser_->is_done()) {
        body_ = BodyState::complete;
    }
}

// The connection becomes one WebSocket session and ends with it. A client waits for the
// handshake's answer before it sends a frame, so bytes already read past the head, or a body,
// mean a client this server does not talk to. A message over the route's limit is answered
// with the close code for a message too big; the watchdog ends a session idle for the
// keep-alive time, or one whose reply is not taken for the transfer time.
net::awaitable<void> Connection::serve_websocket(const Router::WebSocketRoute& route, const Request& request) {
    const bhttp::request_header<>& header = parser_->get();
    // The handshake library takes any key up to 24 characters; a client of the protocol
    // sends the base64 of 16 bytes, once.
    const bool key_valid = header.count(bhttp::field::sec_websocket_key) == 1 &&
                           is_valid_websocket_key(header[bhttp::field::sec_websocket_key]);
    if (!key_valid || !parser_->is_done() || buffer_.size() > 0) {
        co_await refuse(status::bad_request);
        co_return;
    }
    std::shared_ptr<FeedQueue> feed = route.feed ? route.feed(request) : nullptr;
    if (route.feed && !feed) {
        co_await refuse(status::service_unavailable);
        co_return;
    }
    beast::websocket::stream<tcp::socket&> session(socket_);
    session.read_message_max(route.message_limit);
    session.auto_fragment(false);
    // The handshake's answer must carry a Server field in this library; it names the
    // program rather than the library and its version.
    session.set_option(beast::websocket::stream_base::decorator(
        [](beast::websocket::response_type& response) { response.set(bhttp::field::server, "tachline"); }));
    enter(WaitFor::transfer, deadlines_.transfer);
    auto [accept_error] = co_await session.async_accept(parser_->get(), use_tuple);
    if (accept_error) {
        if (feed) feed->detach();
        co_return;
    }
    websocket_ = true;
    if (feed) {
        co_await serve_feed(session, std::move(feed));
        co_return;
    }
    beast::flat_buffer message;
    for (;;) {
        message.clear();
        enter(WaitFor::first_byte, deadlines_.keep_alive);
        auto [read_error, ignored] = co_await session.async_read(message, use_tuple);
        if (read_error) co_return;
        const auto data = message.cdata();
        const std::optional<std::string_view> reply =
            route.handler(std::string_view(static_cast<const char*>(data.data()), data.size()));
        enter(WaitFor::transfer, deadlines_.transfer);
        if (!reply) {
            co_await session.async_close(beast::websocket::close_code::policy_error, use_tuple);
            co_return;
        }
        session.text(session.got_text());
        auto [write_error, written] = co_await session.async_write(net::buffer(reply->data(), reply->size()), use_tuple);
        if (write_error) co_return;
    }
}

// A feed session is quiet between pushes as a page waiting for results is: the server pings
// it at a third of the keep-alive time, and only a peer that answers no ping (nor sends
// anything) for the keep-alive time is taken for gone. Towards the connection caps it counts as an idle probe
// socket, which only a server near its caps closes (the page reconnects).
void Connection::enter_quiet_feed() {
    enter(WaitFor::first_byte, deadlines_.keep_alive);
}

net::awaitable<void> Connection::serve_feed(beast::websocket::stream<tcp::socket&>& session,
                                            std::shared_ptr<FeedQueue> feed) {
    using namespace net::experimental::awaitable_operators;
    struct Wake {
        explicit Wake(const net::any_io_executor& executor) : timer(executor) {}
        net::steady_timer timer;
        bool ended = false;
    };
    const auto wake = std::make_shared<Wake>(socket_.get_executor());
    feed->attach([executor = socket_.get_executor(), weak = std::weak_ptr<Wake>(wake)] {
        net::post(executor, [weak] {
            if (const auto alive = weak.lock()) alive->timer.cancel();
        });
    });
    // A pong or any message shows the page is there.
    session.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
        if (kind == beast::websocket::frame_type::pong && waiting_for_ == WaitFor::first_byte) enter_quiet_feed();
    });
    enter_quiet_feed();
    auto reader = [&]() -> net::awaitable<void> {
        beast::flat_buffer message;
        for (;;) {
            message.clear();
            auto [read_error, ignored] = co_await session.async_read(message, use_tuple);
            if (read_error) break;
            if (waiting_for_ == WaitFor::first_byte) enter_quiet_feed();
        }
        wake->ended = true;
        wake->timer.cancel();
    };
    auto writer = [&]() -> net::awaitable<void> {
        const auto ping_every = deadlines_.keep_alive / 3;
        session.text(true);
        while (!wake->ended) {
            std::optional<std::vector<std::string>> messages = feed->take();
            if (!messages) {
                enter(WaitFor::transfer, deadlines_.transfer);
                co_await session.async_close(beast::websocket::close_code::try_again_later, use_tuple);
                break;
            }
            bool failed = false;
            for (const std::string& text : *messages) {
                enter(WaitFor::transfer, deadlines_.transfer);
                auto [write_error, written] = co_await session.async_write(net::buffer(text), use_tuple);
                if (write_error) {
                    failed = true;
                    break;
                }
            }
            if (failed || wake->ended) break;
            if (!messages->empty()) enter_quiet_feed();
            wake->timer.expires_after(ping_every);
            auto [wait_error] = co_await wake->timer.async_wait(use_tuple);
            if (wake->ended) break;
            if (!wait_error) {
                // The pong, when it comes, renews the quiet deadline; until then the older one runs.
                auto [ping_error] = co_await session.async_ping({}, use_tuple);
                if (ping_error) break;
            }
        }
        feed->detach();
        // Ends the reader's wait, if it still waits.
        boost::system::error_code ignored;
        if (!wake->ended) socket_.shutdown(tcp::socket::shutdown_both, ignored);
    };
    co_await (reader() && writer());
    feed->detach();
}

net::awaitable<void> Connection::refuse(status answer) {
    // Named: g++ 12 destroys some temporaries of a co_await expression twice.
    const Response refusal{.status = answer};
    co_await write_response(socket_, refusal, Framing{});
}

net::awaitable<void> Connection::linger() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    // At its deadline the watchdog closes the socket, which ends the read below. Each read
    // moves the deadline on by the linger time, never past the total: a client that never
    // stops sending holds the connection no longer than that.
    const Clock::time_point end = Clock::now() + deadlines_.linger_total;
    enter(WaitFor::linger, std::min(deadlines_.linger, deadlines_.linger_total));
    for (;;) {
        auto [read_error, ignored] = co_await discarder_.discard(socket_, std::numeric_limits<std::uint64_t>::max());
        if (read_error) break;
        watchdog_.expire_at(std::min(Clock::now() + deadlines_.linger, end));
    }
    discarder_.release();
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket socket, const Router& router, Deadlines deadlines,
                                      ConnectionSlot* slot) {
    Connection connection(std::move(socket), router, deadlines, slot);
    co_await connection.run();
}

}  // namespace tachline::http
