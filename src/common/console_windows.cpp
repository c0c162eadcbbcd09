#include "common/console_write.hpp"

#include <algorithm>

#include <windows.h>

namespace tachline::console {

// A closed or broken stream loses the text; the server goes on serving.
int write_whole(Stream stream, std::string_view text) {
    // The bytes go out as they are: no CRT text mode turning "\n" into "\r\n".
    const HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    while (!text.empty()) {
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), size, &written, nullptr)) return static_cast<int>(::GetLastError());
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

bool out_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace tachline::console
