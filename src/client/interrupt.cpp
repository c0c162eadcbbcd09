#include "client/interrupt.hpp"

#include <atomic>
#include <cstdlib>

namespace tachline::client {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

void on_interrupt_signal() {
    if (requested.exchange(true)) std::_Exit(130);
}

bool interrupt_requested() { return requested.load(); }

}  // namespace tachline::client
