#include "client/interrupt.hpp"

#include <csignal>

namespace tachline::client {

namespace {
extern "C" void on_sigint(int) { on_interrupt_signal(); }
}  // namespace

void catch_interrupts() {
    std::signal(SIGINT, on_sigint);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tachline::client
