#include "server/webrtc/stun.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tachline::webrtc::stun {

namespace {

constexpr std::size_t integrity_size = 20;

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

/// The longest message whose integrity is computed: a check is far shorter than a datagram's MTU.
constexpr std::size_t signed_max = 2048;

/// HMAC-SHA1 of the message up to `end`, its header's length counted to `counted_end`.
bool hmac(std::span<const std::uint8_t> datagram, std::size_t end, std::size_t counted_end, std::string_view key,
          std::uint8_t (&digest)[integrity_size]) {
    if (end > signed_max) return false;
    std::array<std::uint8_t, signed_max> copy;
    std::copy_n(datagram.begin(), end, copy.begin());
    const auto length = static_cast<std::uint16_t>(counted_end - header_size);
    copy[2] = static_cast<std::uint8_t>(length >> 8);
    copy[3] = static_cast<std::uint8_t>(length);
    unsigned int size = 0;
    return HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), copy.data(), end, digest, &size) != nullptr &&
           size == integrity_size;
}

std::uint32_t fingerprint_of(std::span<const std::uint8_t> datagram, std::size_t end) {
    // The header's length counts the FINGERPRINT attribute itself.
    std::uint8_t head[4];
    std::memcpy(head, datagram.data(), 2);
    const auto length = static_cast<std::uint16_t>(end + 8 - header_size);
    head[2] = static_cast<std::uint8_t>(length >> 8);
    head[3] = static_cast<std::uint8_t>(length);
    std::uint32_t c = 0xFFFFFFFFu;
    const auto feed = [&c](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    };
    feed(head, sizeof head);
    feed(datagram.data() + 4, end - 4);
    return (c ^ 0xFFFFFFFFu) ^ fingerprint_xor;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::optional<Message> parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < header_size || (datagram[0] & 0xC0) != 0) return std::nullopt;
    const std::size_t length = get16(datagram, 2);
    if (length % 4 != 0 || header_size + length != datagram.size() || get32(datagram, 4) != magic_cookie)
        return std::nullopt;
    Message message;
    message.type = get16(datagram, 0);
    std::copy_n(datagram.begin() + 8, message.transaction.size(), message.transaction.begin());
    std::size_t at = header_size;
    while (at < datagram.size()) {
        if (datagram.size() - at < 4) return std::nullopt;
        const std::uint16_t type = get16(datagram, at);
        const std::size_t size = get16(datagram, at + 2);
        const std::size_t padded = (size + 3) & ~std::size_t{3};
        if (datagram.size() - at - 4 < padded) return std::nullopt;
        // Only FINGERPRINT may follow MESSAGE-INTEGRITY, and nothing FINGERPRINT.
        if (message.fingerprint_at) return std::nullopt;
        if (message.integrity_at && type != fingerprint) return std::nullopt;
        const std::span<const std::uint8_t> value = datagram.subspan(at + 4, size);
        switch (type) {
        case username:
            if (message.username) return std::nullopt;
            message.username = std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
            break;
        case message_integrity:
            if (size != integrity_size) return std::nullopt;
            message.integrity_at = at;
            break;
        case fingerprint:
            if (size != 4) return std::nullopt;
            message.fingerprint_at = at;
            break;
        case use_candidate:
            message.use_candidate = true;
            break;
        default:
            break;
        }
        at += 4 + padded;
    }
    return message;
}

bool integrity_valid(std::span<const std::uint8_t> datagram, const Message& message, std::string_view key) {
    if (!message.integrity_at) return false;
    const std::size_t at = *message.integrity_at;
    std::uint8_t digest[integrity_size];
    if (!hmac(datagram, at, at + 4 + integrity_size, key, digest)) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < integrity_size; ++i) difference |= static_cast<std::uint8_t>(digest[i] ^ datagram[at + 4 + i]);
    return difference == 0;
}

bool fingerprint_valid(std::span<const std::uint8_t> datagram, const Message& message) {
    if (!message.fingerprint_at) return false;
    const std::size_t at = *message.fingerprint_at;
    return fingerprint_of(datagram, at) == get32(datagram, at + 4);
}

std::optional<std::size_t> write_binding_success(const TransactionId& transaction,
                                                 const boost::asio::ip::udp::endpoint& mapped, std::string_view key,
                                                 std::span<std::uint8_t> out) {
    const bool v4 = mapped.address().is_v4() ||
                    (mapped.address().is_v6() && mapped.address().to_v6().is_v4_mapped());
    const std::size_t address_size = v4 ? 8 : 20;
    const std::size_t total = header_size + 4 + address_size + 4 + integrity_size + 4 + 4;
    if (out.size() < total) return std::nullopt;
    put16(out, 0, binding_success);
    put32(out, 4, magic_cookie);
    std::copy(transaction.begin(), transaction.end(), out.begin() + 8);
    std::size_t at = header_size;
    put16(out, at, xor_mapped_address);
    put16(out, at + 2, static_cast<std::uint16_t>(address_size));
    out[at + 4] = 0;
    out[at + 5] = v4 ? 0x01 : 0x02;
    put16(out, at + 6, static_cast<std::uint16_t>(mapped.port() ^ (magic_cookie >> 16)));
    if (v4) {
        const auto address = mapped.address().is_v4()
                                 ? mapped.address().to_v4()
                                 : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, mapped.address().to_v6());
        put32(out, at + 8, address.to_uint() ^ magic_cookie);
    } else {
        const auto bytes = mapped.address().to_v6().to_bytes();
        // The address is xored with the cookie and the transaction id, in that order.
        std::uint8_t pad[16];
        put32(std::span(pad), 0, magic_cookie);
        std::copy(transaction.begin(), transaction.end(), pad + 4);
        for (std::size_t i = 0; i < 16; ++i) out[at + 8 + i] = static_cast<std::uint8_t>(bytes[i] ^ pad[i]);
    }
    at += 4 + address_size;
    put16(out, at, message_integrity);
    put16(out, at + 2, integrity_size);
    std::uint8_t digest[integrity_size];
    put16(out, 2, static_cast<std::uint16_t>(at + 4 + integrity_size - header_size));
    if (!hmac(out, at, at + 4 + integrity_size, key, digest)) return std::nullopt;
    std::copy_n(digest, integrity_size, out.begin() + static_cast<std::ptrdiff_t>(at + 4));
    at += 4 + integrity_size;
    put16(out, at, fingerprint);
    put16(out, at + 2, 4);
    put16(out, 2, static_cast<std::uint16_t>(total - header_size));
    put32(out, at + 4, fingerprint_of(out, at));
    return total;
}

std::optional<boost::asio::ip::udp::endpoint> xor_mapped(std::span<const std::uint8_t> datagram) {
    if (!parse(datagram)) return std::nullopt;
    std::size_t at = header_size;
    while (at + 4 <= datagram.size()) {
        const std::uint16_t type = get16(datagram, at);
        const std::size_t size = get16(datagram, at + 2);
        if (type == xor_mapped_address) {
            if (size < 8 || datagram[at + 4] != 0) return std::nullopt;
            const auto port = static_cast<std::uint16_t>(get16(datagram, at + 6) ^ (magic_cookie >> 16));
            if (datagram[at + 5] == 0x01 && size == 8)
                return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(get32(datagram, at + 8) ^ magic_cookie),
                                                      port);
            if (datagram[at + 5] == 0x02 && size == 20) {
                boost::asio::ip::address_v6::bytes_type bytes{};
                for (std::size_t i = 0; i < 16; ++i) {
                    const std::uint8_t pad = i < 4 ? static_cast<std::uint8_t>(magic_cookie >> (24 - 8 * i)) : datagram[8 + i - 4];
                    bytes[i] = static_cast<std::uint8_t>(datagram[at + 8 + i] ^ pad);
                }
                return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v6(bytes), port);
            }
            return std::nullopt;
        }
        at += 4 + ((size + 3) & ~std::size_t{3});
    }
    return std::nullopt;
}

}  // namespace tachline::webrtc::stun
