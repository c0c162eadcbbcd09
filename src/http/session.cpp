#include "http/session.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/body.hpp"
#include "http/discard_body.hpp"
#include "http/discard_socket.hpp"
#include "http/session_write.hpp"

namespace tachline::http {

namespace {

namespace bhttp = beast::http;
using tcp = net::ip::tcp;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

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

/// One connection: reads requests, routes them, writes the answers and drains the bodies.
class Connection final : public BodySource {
public:
    Connection(tcp::socket socket, const Router& router) : socket_(std::move(socket)), router_(router) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    net::awaitable<void> run();
    net::awaitable<bool> discard_some() override;

private:
    net::awaitable<bool> serve_one(const PeerAddress& peer);
    net::awaitable<void> refuse(bhttp::status status);
    void close();

    /// The client connection.
    tcp::socket socket_;
    /// The shared route table.
    const Router& router_;
    /// Bytes read but not yet parsed; freed whenever the connection is idle.
    beast::flat_buffer buffer_;
    /// Parser of the current request; a fresh one per request.
    std::optional<bhttp::request_parser<discard_body>> parser_;
    /// Body bytes still to come for a body of declared length read past the parser.
    std::uint64_t raw_left_ = 0;
    /// Whether the current body has a declared length.
    bool raw_ = false;
    /// Whether the current body has ended (or broken off).
    bool body_done_ = true;
    /// Whether the current body broke off: the connection cannot go on.
    bool body_failed_ = false;
    /// Throws away declared-length body bytes straight off the socket.
    SocketDiscarder discarder_;
};

net::awaitable<void> Connection::run() {
    boost::system::error_code ec;
    const PeerAddress peer = socket_.remote_endpoint(ec);
    if (ec) co_return;
    socket_.set_option(tcp::no_delay(true), ec);
    for (;;) {
        const bool more = co_await serve_one(peer);
        if (!more) break;
    }
    close();
}

net::awaitable<bool> Connection::serve_one(const PeerAddress& peer) {
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(REQUEST_HEAD_LIMIT);
    parser_->body_limit(boost::none);

    auto [read_error, ignored] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, use_tuple);
    if (read_error) {
        if (starts_with_http2_preface(buffer_)) co_return false;
        if (read_error == bhttp::error::header_limit) {
            co_await refuse(bhttp::status::request_header_fields_too_large);
        } else if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_version).category() &&
                   read_error != bhttp::error::end_of_stream && read_error != bhttp::error::partial_message) {
            co_await refuse(bhttp::status::bad_request);
        }
        co_return false;
    }

    // The parser takes HTTP/1.0 and HTTP/1.1 only; any other version was refused above.
    const bhttp::request_header<>& header = parser_->get();

    const std::string_view target = header.target();
    const std::size_t question = target.find('?');
    Request request;
    request.method = header.method();
    request.path = target.substr(0, question);
    if (question != std::string_view::npos) request.query = target.substr(question + 1);
    request.headers = &header;
    request.peer = peer;
    const Routed routed = router_.route(request);

    body_done_ = parser_->is_done();
    body_failed_ = false;
    raw_ = !body_done_ && !parser_->chunked() && parser_->content_length().has_value();
    raw_left_ = raw_ ? parser_->content_length_remaining().value_or(0) : 0;

    const bool keep_alive = parser_->keep_alive();
    WriteResult written;
    if (body_done_) {
        written = co_await write_response(socket_, routed.response, header.version(), keep_alive, routed.head_only);
    } else {
        using namespace net::experimental::awaitable_operators;
        if (expects_continue(header)) {
            if (co_await write_continue(socket_)) co_return false;
        }
        // A body no handler took is drained all the same, so the next request can be read.
        RequestBody body(*this);
        // Made before the co_await: g++ 12 mishandles a conditional inside its operand.
        net::awaitable<void> drain = request.body_task != nullptr ? request.body_task(body) : body.discard_rest();
        written = co_await (write_response(socket_, routed.response, header.version(), keep_alive, routed.head_only) &&
                            std::move(drain));
        discarder_.release();
    }
    co_return !written.error && !written.close && !body_failed_;
}

net::awaitable<bool> Connection::discard_some() {
    if (body_done_) co_return false;
    if (raw_) {
        if (buffer_.size() > 0) {
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), raw_left_));
            buffer_.consume(taken);
            raw_left_ -= taken;
        } else {
            auto [ec, discarded] = co_await discarder_.discard(socket_, raw_left_);
            if (ec) {
                body_failed_ = true;
                raw_left_ = 0;
            }
            raw_left_ -= discarded;
        }
        body_done_ = raw_left_ == 0;
        co_return !body_done_;
    }
    auto [ec, ignored] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, use_tuple);
    if (ec) body_failed_ = true;
    body_done_ = body_failed_ || parser_->is_done();
    co_return !body_done_;
}

net::awaitable<void> Connection::refuse(bhttp::status status) {
    co_await write_response(socket_, Response{.status = status}, 11, false, false);
}

void Connection::close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

}  // namespace

net::awaitable<void> run_session(tcp::socket socket, const Router& router) {
    Connection connection(std::move(socket), router);
    co_await connection.run();
}

}  // namespace tachline::http
