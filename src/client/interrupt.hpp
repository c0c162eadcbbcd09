#pragma once

namespace tachline::client {

/// Makes Ctrl+C ask the test to end: the first one sets the stop flag the phases watch (transfer/stop.hpp), a
/// second one ends the process at once with status 130. Where a write to a connection the
/// peer has closed raises a signal, it is made the write's error instead.
void catch_interrupts();

/// Whether Ctrl+C has been pressed.
bool interrupt_requested();

/// What the Ctrl+C handler of each system does: sets the flag, or ends the process when it
/// was set already. Safe in a signal handler.
void on_interrupt_signal();

}  // namespace tachline::client
