#include "server/startup/listener.hpp"

#include <cstdlib>
#include <string>

#include <boost/asio/error.hpp>

#include "common/console.hpp"
#include "common/os_error.hpp"
#include "protocol/protocol.hpp"
#include "server/http/address_text.hpp"

namespace tachline::startup {

BoundListener bind_with_port_fallback(net::io_context& context) {
    for (unsigned port = protocol::port_first; port <= protocol::port_last; ++port) {
        net::ip::tcp::endpoint address(net::ip::make_address_v6("::"), static_cast<std::uint16_t>(port));
        console::out("🔍 尝试绑定端口 " + std::to_string(port) + " ... ");
        net::ip::tcp::acceptor acceptor(context);
        boost::system::error_code ec = open_listener(acceptor, address);
        // A kernel without IPv6 (disabled at boot) has no such socket family; IPv4 clients still come.
        if (ec == net::error::address_family_not_supported) {
            address = net::ip::tcp::endpoint(net::ip::address_v4::any(), static_cast<std::uint16_t>(port));
            ec = open_listener(acceptor, address);
        }
        if (!ec) {
            console::out("✅ 成功\n");
            return {std::move(acceptor), address};
        }
        console::out("❌ 失败 (" + error_text(ec) + ")\n");
    }
    console::err("\n❌ 错误：端口 " + port_range_text() + " 全部被占用，无法启动服务器\n");
    console::flush();
    // Worker threads are running: leave without running static destructors under them.
    std::_Exit(1);
}

std::string port_range_text() { return std::to_string(protocol::port_first) + "-" + std::to_string(protocol::port_last); }

std::string server_ready_text(const net::ip::tcp::endpoint& address) {
    const std::string families = address.address().is_v6() ? "（IPv4+IPv6）" : "（IPv4）";
    return "\n✅ 服务启动成功" + families + "：http://" + socket_address_text(address) + "/\n";
}

std::string udp_unbound_text(std::uint16_t port, const boost::system::error_code& failure) {
    return "⚠️ UDP 端口 " + std::to_string(port) + " 绑定失败 (" + error_text(failure) + ")，丢包与抖动测量不可用\n";
}

void print_server_ready(const net::ip::tcp::endpoint& address) { console::out(server_ready_text(address)); }

}  // namespace tachline::startup
