#include "client/interrupt.hpp"

#include <csignal>

namespace tachline::client {

namespace {
extern "C" void on_sigint(int) {
    on_interrupt_signal();
    // The C runtime resets the handler before calling it.
    std::signal(SIGINT, on_sigint);
}
}  // namespace

void catch_interrupts() { std::signal(SIGINT, on_sigint); }

}  // namespace tachline::client
