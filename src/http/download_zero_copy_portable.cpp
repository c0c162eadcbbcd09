#include "http/download_zero_copy.hpp"

namespace tachline::http {

// Elsewhere the body goes through the HTTP serializer, one chunk at a time.
bool zero_copy_download_available() { return false; }

net::awaitable<boost::beast::error_code> write_download_zero_copy(net::ip::tcp::socket&, std::string_view, bool) {
    co_return boost::beast::error_code(boost::system::errc::operation_not_supported, boost::system::generic_category());
}

}  // namespace tachline::http
