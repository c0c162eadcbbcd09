#pragma once

#include <boost/asio/awaitable.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// Where the rest of a request body comes from; implemented by the connection.
class BodySource {
public:
    virtual ~BodySource() = default;
    /// Reads and throws away what has arrived; false once the body has ended or broken off.
    virtual net::awaitable<bool> discard_some() = 0;
};

/// The unread rest of one request body, handed to whoever takes it over.
class RequestBody {
public:
    explicit RequestBody(BodySource& source) : source_(&source) {}

    /// Reads and throws away what has arrived; false once the body has ended or broken off.
    net::awaitable<bool> discard_some() { return source_->discard_some(); }

    /// Reads the rest of the body and throws it away; ends when the body ends or breaks off.
    net::awaitable<void> discard_rest();

private:
    /// The connection's body reader.
    BodySource* source_;
};

}  // namespace tachline::http
