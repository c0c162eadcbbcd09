#include "client/interrupt.hpp"

#include <cstdlib>

#include "client/transfer/stop.hpp"

namespace tachline::client {

void on_interrupt_signal() {
    if (stop_flag.test_and_set()) std::_Exit(130);
}

bool interrupt_requested() { return stop_requested(); }

}  // namespace tachline::client
