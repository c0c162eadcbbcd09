// The data channel OPEN parser on arbitrary bytes: it reads only what the lengths say and
// nothing past the message, and whatever it accepts writes back to exactly the same bytes.
#include <algorithm>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "server/webrtc/dcep.hpp"

namespace dcep = tachline::webrtc::dcep;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    const auto open = dcep::parse_open(message);
    if (size < dcep::open_header || data[0] != dcep::type_open) FUZZ_CHECK(!open);
    if (size >= dcep::open_header) {
        const std::size_t label = std::size_t{data[8]} << 8 | data[9];
        const std::size_t protocol = std::size_t{data[10]} << 8 | data[11];
        if (size != dcep::open_header + label + protocol) FUZZ_CHECK(!open);
    }
    if (open) {
        const auto again = dcep::write_open(*open);
        FUZZ_CHECK(again && again->size() == size && std::equal(again->begin(), again->end(), data));
    }
    FUZZ_CHECK(dcep::is_ack(message) == (size == 1 && data[0] == dcep::type_ack));
    return 0;
}
