#pragma once

namespace tachline::client {

/// A zone of a link-local IPv6 address as this system writes it, for the example in a
/// message: an interface's name ("%eth0"), or on Windows its number ("%12").
const char* zone_example();

}  // namespace tachline::client
