#include "server/startup/listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tachline::startup {

namespace {

boost::system::error_code last_socket_error() { return {::WSAGetLastError(), boost::system::system_category()}; }

}  // namespace

boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, const net::ip::tcp::endpoint& address) {
    const bool dual_stack = address.address().is_v6();
    // Overlapped, so that the runtime's completion port can drive it; not inherited by children.
    const SOCKET handle = ::WSASocketW(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM, 0, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return last_socket_error();

    boost::system::error_code ec;
    u_long non_blocking = 1;
    const DWORD off = 0;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) == SOCKET_ERROR ||
        (dual_stack && ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                                    sizeof off) == SOCKET_ERROR) ||
        ::bind(handle, address.data(), static_cast<int>(address.size())) == SOCKET_ERROR ||
        ::listen(handle, listen_backlog) == SOCKET_ERROR) {
        ec = last_socket_error();
        ::closesocket(handle);
        return ec;
    }
    acceptor.assign(address.protocol(), handle, ec);
    if (ec) ::closesocket(handle);
    return ec;
}

}  // namespace tachline::startup
