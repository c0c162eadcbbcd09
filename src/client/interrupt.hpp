#pragma once

namespace tachline::client {

/// Makes Ctrl+C ask the test to end: the first one sets the flag the phases watch, a
/// second one ends the process at once with status 130.
void catch_interrupts();

/// Whether Ctrl+C has been pressed.
bool interrupt_requested();

}  // namespace tachline::client
