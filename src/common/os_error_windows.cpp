#include "common/os_error.hpp"

#include <windows.h>

namespace tachline {

namespace {

std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The system's message in the user's language; a number it has no text for is named as such.
std::string system_description(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length == 0 ? std::string() : utf8_from_wide(message, static_cast<int>(length));
    if (message != nullptr) ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = "Unknown error " + std::to_string(code);
    return text;
}

}  // namespace

std::string os_error_text(int code) {
    return system_description(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tachline
