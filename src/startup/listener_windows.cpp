#include "startup/listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tachline::startup {

namespace {

boost::system::error_code last_socket_error() { return {::WSAGetLastError(), boost::system::system_category()}; }

}  // namespace

boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, std::uint16_t port) {
    // Overlapped, so that the runtime's completion port can drive it; not inherited by children.
    const SOCKET handle =
        ::WSASocketW(AF_INET6, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return last_socket_error();

    boost::system::error_code ec;
    u_long non_blocking = 1;
    const DWORD off = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    address.sin6_addr = in6addr_any;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) == SOCKET_ERROR ||
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off) ==
            SOCKET_ERROR ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
        ::listen(handle, listen_backlog) == SOCKET_ERROR) {
        ec = last_socket_error();
        ::closesocket(handle);
        return ec;
    }
    acceptor.assign(net::ip::tcp::v6(), handle, ec);
    if (ec) ::closesocket(handle);
    return ec;
}

}  // namespace tachline::startup
