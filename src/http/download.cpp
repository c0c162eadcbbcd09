#include "http/download.hpp"

#include <array>

namespace tachline::http {

namespace {

// The zeros are a constant of the program; only the handle to them is made at run time.
alignas(4096) constexpr std::array<char, protocol::download_block_bytes> zeros{};

}  // namespace

boost::asio::const_buffer download_payload() {
    static const boost::asio::const_buffer payload(zeros.data(), zeros.size());
    return payload;
}

Response serve_download(const Request&) {
    return {.status = beast::http::status::ok, .content_type = "application/octet-stream", .body_kind = BodyKind::download};
}

}  // namespace tachline::http
