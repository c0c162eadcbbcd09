#include "os_error.hpp"

#include <cstring>

namespace tachline {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = ::strerror_r(code, buffer, sizeof buffer);
    std::string text(description);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace tachline
