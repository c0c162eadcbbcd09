#include "server/app/download.hpp"

#include <array>

#include "protocol/protocol.hpp"

namespace tachline::app {

namespace {

// The zeros are a constant of the program, shared by every download.
alignas(4096) constexpr std::array<char, protocol::download_block_bytes> zeros{};

}  // namespace

std::string_view download_block() { return {zeros.data(), zeros.size()}; }

http::Response serve_download(const http::Request&) {
    return {.status = boost::beast::http::status::ok,
            .content_type = "application/octet-stream",
            .body_kind = http::BodyKind::repeated_block,
            .bytes = download_block(),
            .repeats = protocol::download_blocks};
}

}  // namespace tachline::app
