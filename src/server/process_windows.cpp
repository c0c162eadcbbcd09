#include "server/process.hpp"

#include <windows.h>

namespace tachline {

void prepare_process() {
    // The console decodes what is written to it as UTF-8, so Chinese text and emoji show intact.
    ::SetConsoleOutputCP(CP_UTF8);
}

// Sockets are handles here, with no per-process limit of their own.
std::optional<std::uint64_t> open_file_limit() { return std::nullopt; }

}  // namespace tachline
