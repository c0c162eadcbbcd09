#include "server/startup/interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tachline::startup {

namespace {

boost::system::error_code windows_error(ULONG code) {
    return {static_cast<int>(code), boost::system::system_category()};
}

std::string utf8_from_wide(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the converted terminating NUL
    return utf8;
}

std::optional<InterfaceAddress> address_of(const SOCKET_ADDRESS& socket_address) {
    const sockaddr* address = socket_address.lpSockaddr;
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET && socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        std::array<std::uint8_t, 4> bytes;
        std::memcpy(bytes.data(), &v4.sin_addr, bytes.size());
        return bytes;
    }
    if (address->sa_family == AF_INET6 && socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return bytes;
    }
    return std::nullopt;
}

// Adapters may be added between the size query and the call, so an overflow is retried.
constexpr int query_attempts = 4;
// Large enough for a typical machine, avoiding the size query altogether.
constexpr ULONG initial_buffer_size = 16 * 1024;

}  // namespace

InterfaceEnumeration enumerate_interfaces() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // 64-bit elements keep the adapter records suitably aligned.
    std::vector<std::uint64_t> buffer;
    ULONG size = initial_buffer_size;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < query_attempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
        result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // No adapter at all is an empty listing, not a failure.
    if (result == ERROR_NO_DATA) return std::vector<InterfaceRecord>{};
    if (result != NO_ERROR) return windows_error(result);

    std::vector<InterfaceRecord> records;
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        const std::string name = utf8_from_wide(adapter->FriendlyName);
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            if (unicast->DadState != IpDadStatePreferred) continue;
            const auto address = address_of(unicast->Address);
            if (address && is_listed_address(*address)) records.push_back({name, *address});
        }
    }
    return records;
}

}  // namespace tachline::startup
