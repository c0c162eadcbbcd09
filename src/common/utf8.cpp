#include "common/utf8.hpp"

namespace tachline::utf8 {

std::optional<LeadByte> lead_byte(unsigned char byte) {
    if (byte >= 0xc2 && byte <= 0xdf) return LeadByte{2, 0x80, 0xbf};
    if (byte >= 0xe0 && byte <= 0xef)
        return LeadByte{3, static_cast<unsigned char>(byte == 0xe0 ? 0xa0 : 0x80),
                        static_cast<unsigned char>(byte == 0xed ? 0x9f : 0xbf)};
    if (byte >= 0xf0 && byte <= 0xf4)
        return LeadByte{4, static_cast<unsigned char>(byte == 0xf0 ? 0x90 : 0x80),
                        static_cast<unsigned char>(byte == 0xf4 ? 0x8f : 0xbf)};
    return std::nullopt;
}

namespace {

/// Length of the well-formed sequence at the start of bytes, or of its maximal ill-formed
/// subpart as a negative number (at least one byte).
std::ptrdiff_t next_sequence(std::string_view bytes) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80) return 1;
    const std::optional<LeadByte> lead = lead_byte(first);
    if (!lead) return -1;
    unsigned char low = lead->second_low, high = lead->second_high;
    std::size_t next = 1;
    for (; next < lead->length; ++next) {
        if (next == bytes.size()) return -static_cast<std::ptrdiff_t>(next);
        const auto c = static_cast<unsigned char>(bytes[next]);
        // The byte that breaks the sequence starts over as a possible lead byte.
        if (c < low || c > high) return -static_cast<std::ptrdiff_t>(next);
        low = 0x80;
        high = 0xbf;
    }
    return static_cast<std::ptrdiff_t>(next);
}

}  // namespace

Decoded decode_first(std::string_view bytes) {
    const std::ptrdiff_t length = next_sequence(bytes);
    if (length < 0) return {std::nullopt, static_cast<std::size_t>(-length)};
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (length == 1) return {first, 1};
    // The lead byte keeps 7 - length bits, every continuation byte 6.
    char32_t code_point = first & (0x7fu >> length);
    for (std::ptrdiff_t i = 1; i < length; ++i) code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3fu);
    return {code_point, static_cast<std::size_t>(length)};
}

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::ptrdiff_t length = next_sequence(bytes);
        if (length < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::ptrdiff_t length = next_sequence(bytes);
        const auto taken = static_cast<std::size_t>(length < 0 ? -length : length);
        if (length < 0)
            text += replacement_character;
        else
            text.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
    return text;
}

}  // namespace tachline::utf8
