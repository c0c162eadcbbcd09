#include "startup/banner.hpp"

#include "console.hpp"

namespace tachline::startup {

std::string banner_text() {
    return "\n"
           "     ████████╗    █████╗     ██████╗   ██╗  ██╗   ██╗        ██╗   ███╗   ██╗   ███████╗\n"
           "     ╚══██╔══╝   ██╔══██╗   ██╔════╝   ██║  ██║   ██║        ██║   ████╗  ██║   ██╔════╝\n"
           "        ██║      ███████║   ██║        ███████║   ██║        ██║   ██╔██╗ ██║   █████╗  \n"
           "        ██║      ██╔══██║   ██║        ██╔══██║   ██║        ██║   ██║╚██╗██║   ██╔══╝  \n"
           "        ██║      ██║  ██║   ╚██████╗   ██║  ██║   ███████╗   ██║   ██║ ╚████║   ███████╗\n"
           "        ╚═╝      ╚═╝  ╚═╝    ╚═════╝   ╚═╝  ╚═╝   ╚══════╝   ╚═╝   ╚═╝  ╚═══╝   ╚══════╝\n"
           "     ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
           "      🚀 Blazing-Fast Network Speed Test Server | Built on C++20 coroutines and Asio 🧩\n"
           "\n"
           "     ⚡ Zero-Copy Streaming - one shared zero block feeds every download, 8 worker threads\n"
           "     🔒 Memory-Safe by Design - RAII ownership, bounded buffers, sanitizer-tested\n"
           "     🌐 Dual-Stack Ready - Full IPv4/IPv6 support with intelligent routing\n"
           "     📊 Real-Time Analytics - Live test reports & precise traffic statistics\n"
           "     🔧 Smart Port Fallback - Auto port detection (3000-3009), zero-config deploy\n"
           "     ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
           "    \n";
}

void print_banner() { console::out(banner_text()); }

}  // namespace tachline::startup
