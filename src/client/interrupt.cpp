#include "client/interrupt.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace tachline::client {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt(int) {
    if (requested.exchange(true)) std::_Exit(130);
#ifdef _WIN32
    // The C runtime resets the handler before calling it.
    std::signal(SIGINT, on_interrupt);
#endif
}

}  // namespace

void catch_interrupts() { std::signal(SIGINT, on_interrupt); }

bool interrupt_requested() { return requested.load(); }

}  // namespace tachline::client
