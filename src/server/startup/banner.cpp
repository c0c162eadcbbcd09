/*
 * Builds the start-up banner as one string and hands it to the console in a single call. Fixed
 * literals carry the art and the feature lines, and two values, the worker count and the port
 * range, are inserted between them.
 */
#include "server/startup/banner.hpp"

#include "common/console.hpp"
#include "server/startup/listener.hpp"
#include "server/startup/runtime.hpp"

namespace tachline::startup {

std::string banner_text() {
    // The worker count and the port range come from the constants the server runs with.
    std::string text =
        "\n"
        "     ████████╗    █████╗     ██████╗   ██╗  ██╗   ██╗        ██╗   ███╗   ██╗   ███████╗\n"
        "     ╚══██╔══╝   ██╔══██╗   ██╔════╝   ██║  ██║   ██║        ██║   ████╗  ██║   ██╔════╝\n"
        "        ██║      ███████║   ██║        ███████║   ██║        ██║   ██╔██╗ ██║   █████╗  \n"
        "        ██║      ██╔══██║   ██║        ██╔══██║   ██║        ██║   ██║╚██╗██║   ██╔══╝  \n"
        "        ██║      ██║  ██║   ╚██████╗   ██║  ██║   ███████╗   ██║   ██║ ╚████║   ███████╗\n"
        "        ╚═╝      ╚═╝  ╚═╝    ╚═════╝   ╚═╝  ╚═╝   ╚══════╝   ╚═╝   ╚═╝  ╚═══╝   ╚══════╝\n"
        "     ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
        "      🚀 Blazing-Fast Network Speed Test Server | Built on C++20 coroutines and Asio 🧩\n"
        "\n"
        "     ⚡ Zero-Copy Streaming - one shared zero block feeds every download, ";
    // The literal before this ends in the middle of a line, and the next one finishes it. Nothing
    // is aligned to the right of the number, so its width may change freely.
    text += std::to_string(worker_threads);
    text += " worker threads\n"
        "     🔒 Memory-Safe by Design - RAII ownership, bounded buffers, sanitizer-tested\n"
        "     🌐 Dual-Stack Ready - Full IPv4/IPv6 support with intelligent routing\n"
        "     📊 Real-Time Analytics - Live test reports & precise traffic statistics\n"
        "     🔧 Smart Port Fallback - Auto port detection (";
    // The inserted range must hold no line feed, or the banner would exceed its 17 lines.
    text += port_range_text();
    text += "), zero-config deploy\n"
        "     ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
        "    \n";
    return text;
}

// Building the text apart from printing it lets it be examined without a console.
void print_banner() { console::out(banner_text()); }

}  // namespace tachline::startup
