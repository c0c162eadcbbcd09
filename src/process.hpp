#pragma once

namespace tachline {

/// Sets up the process the way the server needs before anything is printed or opened:
/// a vanished client or closed console never ends it, there are descriptors enough for
/// many connections, and the console shows UTF-8.
void prepare_process();

}  // namespace tachline
