#pragma once

namespace tachline {

/// Readies the process before anything is printed or opened, the way this system needs.
void prepare_process();

}  // namespace tachline
