// The connectivity checks' STUN codec on arbitrary bytes: a message is read only when its
// header and attributes fill it exactly, checking it never reads past it, and the server's
// answer to its transaction always reads back signed, with the address it was written for.
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "server/webrtc/stun.hpp"

namespace stun = tachline::webrtc::stun;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto message = stun::parse(datagram);
    if (!message) return 0;
    FUZZ_CHECK(size >= stun::header_size && size == stun::header_size + (data[2] << 8 | data[3]));
    FUZZ_CHECK(!message->integrity_at || *message->integrity_at + 24 <= size);
    FUZZ_CHECK(!message->fingerprint_at || *message->fingerprint_at + 8 == size);
    // The RFC 5769 password: the seed request is signed with it.
    constexpr std::string_view key = "VOkJxbRl1RmTxUk/WvJxBt";
    (void)stun::integrity_valid(datagram, *message, key);
    (void)stun::fingerprint_valid(datagram, *message);
    (void)stun::xor_mapped(datagram);

    // The answer to this transaction, for an address made of its bytes.
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < bytes.size() && 8 + i < size; ++i) bytes[i] = data[8 + i];
    const bool v4 = (data[8] & 1) != 0;
    const boost::asio::ip::udp::endpoint mapped(
        v4 ? boost::asio::ip::address(boost::asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}))
           : boost::asio::ip::address(boost::asio::ip::address_v6(bytes)),
        static_cast<unsigned short>(data[9] << 8 | data[10]));
    std::vector<std::uint8_t> out(128);
    const auto written = stun::write_binding_success(message->transaction, mapped, key, out);
    FUZZ_CHECK(written.has_value());
    out.resize(*written);
    const auto answer = stun::parse(out);
    FUZZ_CHECK(answer && answer->type == stun::binding_success && answer->transaction == message->transaction);
    FUZZ_CHECK(stun::integrity_valid(out, *answer, key) && stun::fingerprint_valid(out, *answer));
    // An IPv4-mapped address is answered as the IPv4 address it is.
    const auto& a = mapped.address();
    const boost::asio::ip::udp::endpoint shown(
        a.is_v6() && a.to_v6().is_v4_mapped()
            ? boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()))
            : a,
        mapped.port());
    FUZZ_CHECK(stun::xor_mapped(out) == shown);
    return 0;
}
