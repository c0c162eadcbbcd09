#include "common/os_error.hpp"

#include <cstring>

namespace tachline {

namespace {

// strerror_r comes in two kinds: the XSI one returns a status and fills the buffer, the GNU one
// returns the text, which may be a static string instead of the buffer. Overloading on the
// result takes whichever the C library declares.
[[maybe_unused]] const char* description_from(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* description_from(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* description = description_from(::strerror_r(code, buffer, sizeof buffer), buffer);
    std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace tachline
