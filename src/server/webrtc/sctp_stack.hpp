#pragma once

// usrsctp itself, shared by every association on the one thread that drives it: started once
// without threads of its own, packets for an AF_CONN address handed to whoever attached it.

#include <cstdint>
#include <functional>
#include <span>

namespace tachline::webrtc::sctp_stack {

using Output = std::function<void(std::span<const std::uint8_t>)>;

/// Starts usrsctp once: no threads, no UDP encapsulation, no debug output.
void start();
/// Packets usrsctp sends to `address` go to `output`; `poll` runs after each timer tick.
void attach(void* address, Output output, std::function<void()> poll = {});
/// Nothing usrsctp sends to `address` goes anywhere after this.
void detach(void* address);
/// Runs every attached poll (after the timers).
void poll_all();

}  // namespace tachline::webrtc::sctp_stack
