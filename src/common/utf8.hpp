#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// UTF-8 facts shared by the request decoders and the report.
namespace tachline::utf8 {

/// U+FFFD REPLACEMENT CHARACTER, written wherever a byte sequence cannot be shown as it is.
inline constexpr std::string_view replacement_character = "\xef\xbf\xbd";

/// What a lead byte announces: the sequence length and the allowed range of the byte after it
/// (narrower than 80-BF for E0, ED, F0 and F4, which rules out overlong forms and surrogates).
struct LeadByte {
    /// Bytes in the whole sequence, the lead byte included: 2 to 4.
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

/// The sequence a non-ASCII byte starts, or none when it cannot start one (80-C1, F5-FF).
std::optional<LeadByte> lead_byte(unsigned char byte);

/// The start of a byte sequence: one code point, or the maximal ill-formed subpart there.
struct Decoded {
    /// The code point, or none for an ill-formed subpart.
    std::optional<char32_t> code_point;
    /// Bytes taken, at least one.
    std::size_t length;
};

/// Decodes the first code point of bytes, which must not be empty.
Decoded decode_first(std::string_view bytes);

/// Whether the bytes are well-formed UTF-8.
bool is_valid(std::string_view bytes);

/// The bytes with each maximal ill-formed subpart replaced by one U+FFFD, as browsers' UTF-8
/// decoder does. Never fails.
std::string decode_lossy(std::string_view bytes);

}  // namespace tachline::utf8
