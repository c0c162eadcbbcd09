#include "startup/listener.hpp"

#include <cstdlib>
#include <string>

#include "address_text.hpp"
#include "console.hpp"
#include "os_error.hpp"
#include "protocol/protocol.hpp"

namespace tachline::startup {

BoundListener bind_with_port_fallback(net::io_context& context) {
    for (unsigned port = protocol::port_first; port <= protocol::port_last; ++port) {
        const net::ip::tcp::endpoint address(net::ip::make_address_v6("::"), static_cast<std::uint16_t>(port));
        console::out("🔍 尝试绑定端口 " + std::to_string(port) + " ... ");
        net::ip::tcp::acceptor acceptor(context);
        const boost::system::error_code ec = open_listener(acceptor, static_cast<std::uint16_t>(port));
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

void print_server_ready(const net::ip::tcp::endpoint& address) {
    console::out("\n✅ 服务启动成功（IPv4+IPv6）：http://" + socket_address_text(address) + "/\n");
}

}  // namespace tachline::startup
