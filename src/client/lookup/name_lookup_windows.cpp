/*
 * Turns a host and port into TCP endpoints through the system's asynchronous GetAddrInfoExW.
 * Special-use names are settled first and never reach the system. For the rest, a loop waits on
 * the lookup's event in short slices and checks the stop flag and the deadline between them. The
 * lookup's state sits on the heap because the system may still write into it after the caller has
 * given up; a detached thread then takes it over and frees it. Errors come back as text in the
 * variant.
 */
#include "client/lookup/name_lookup.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "common/os_error.hpp"

// The import library has these since Windows 8; the cross compiler's headers do not declare them.
extern "C" {
INT WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);
INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED lpOverlapped);
}

// Windows asks the system's resolver, asynchronously, so that the deadline and Ctrl+C end
// the wait; the client's own DNS queries are for POSIX systems.
namespace tachline::client::lookup {

namespace {

using Clock = std::chrono::steady_clock;

/// The longest single wait, so that Ctrl+C is seen soon.
constexpr std::chrono::milliseconds stop_check_interval{100};

/// One asynchronous lookup: the system writes into it until its event is set.
struct Pending {
    OVERLAPPED overlapped{};
    PADDRINFOEXW result = nullptr;
    HANDLE cancel = nullptr;
    // A manual-reset event, unsignalled at first: once the lookup signals it, it stays signalled
    // for later waits. Creation can fail and leave null, which resolve_endpoints checks before
    // use.
    Pending() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    // Must not run while a lookup is pending, since the system would then write into freed memory.
    ~Pending() {
        if (result) ::FreeAddrInfoExW(result);
        if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
    }
    // The system holds pointers to the members, and a copy would free the result and close the
    // event twice.
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

// Converts UTF-8 to UTF-16 in two calls, one to measure and one to fill. Empty text returns early
// because the API rejects a length of zero; a failed conversion gives an empty string.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// WSAETIMEDOUT comes from the system or from resolve_endpoints itself, when its own wait runs out
// first.
std::string failure_text(int code) {
    switch (code) {
        case WSAHOST_NOT_FOUND: return "no such host";
        case WSANO_DATA: return "the name has no IPv6 or IPv4 address";
        case WSAETIMEDOUT: return "no answer from the name servers within the time-out";
        default: return error_text(system_error_code(code));
    }
}

}  // namespace

// Ignores its arguments, as resolve_endpoints below hands names to the system instead.
std::variant<std::vector<address>, std::string> ask_name_servers(std::string_view, const Files&, const Bounds&) {
    return std::string("no such host");
}

std::variant<net::ip::tcp::resolver::results_type, std::string> resolve_endpoints(const std::string& host,
                                                                                 std::uint16_t port,
                                                                                 const Bounds& bounds) {
    using tcp = net::ip::tcp;
    auto results = [&](const std::vector<tcp::endpoint>& endpoints) {
        return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, std::to_string(port));
    };
    // An empty optional means an ordinary name, which goes on to the system.
    if (auto special = special_use_name(host)) {
        if (auto* error = std::get_if<std::string>(&*special)) return std::move(*error);
        std::vector<tcp::endpoint> endpoints;
        for (const auto& a : std::get<std::vector<address>>(*special)) endpoints.emplace_back(a, port);
        return results(endpoints);
    }

    auto pending = std::make_unique<Pending>();
    if (!pending->overlapped.hEvent) return os_error_text(static_cast<int>(::GetLastError()));
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    timeval limit{};
    timeval* limit_pointer = nullptr;
    if (bounds.deadline != Clock::time_point::max()) {
        // Rounded up and kept at 1 ms or more, so that a deadline already past does not give a
        // limit of zero. With 2500 ms left, tv_sec is 2 and tv_usec 500000. Without a deadline the
        // pointer stays null, which means no limit.
        const auto left = std::max<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - Clock::now()).count(), 1);
        limit.tv_sec = static_cast<long>(left / 1000);
        limit.tv_usec = static_cast<long>(left % 1000 * 1000);
        limit_pointer = &limit;
    }
    const std::wstring name = wide(host), service = std::to_wstring(port);
    int code = ::GetAddrInfoExW(name.c_str(), service.c_str(), NS_DNS, nullptr, &hints, &pending->result,
                                limit_pointer, &pending->overlapped, nullptr, &pending->cancel);
    // Any other code is already final, 0 included, and skips the wait.
    if (code == WSA_IO_PENDING) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - Clock::now());
            const bool stopped = bounds.stopped();
            if (stopped || left.count() <= 0) {
                ::GetAddrInfoExCancel(&pending->cancel);
                // The system may still write into the lookup until it signals: it is freed then.
                std::thread([owned = pending.release()] {
                    ::WaitForSingleObject(owned->overlapped.hEvent, INFINITE);
                    // Also frees the late result and closes the event, through the destructor.
                    delete owned;
                }).detach();
                // A stop wins over a deadline that passed at the same moment.
                if (stopped) return std::string(interrupted_text);
                return failure_text(WSAETIMEDOUT);
            }
            const auto wait = std::min(left, stop_check_interval);
            if (::WaitForSingleObject(pending->overlapped.hEvent, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
                // The event only tells that the lookup ended; this gives its actual result code.
                code = ::GetAddrInfoExOverlappedResult(&pending->overlapped);
                break;
            }
        }
    }
    if (code != 0) return failure_text(code);

    std::vector<tcp::endpoint> endpoints;
    // The cross compiler's header spells the next pointer's type in another case, hence the cast.
    for (auto* entry = pending->result; entry; entry = reinterpret_cast<PADDRINFOEXW>(entry->ai_next)) {
        tcp::endpoint endpoint;
        // Checked before the copy, which would otherwise run past the endpoint's storage.
        if (!entry->ai_addr || entry->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        // Duplicates are dropped and the system's order is kept.
        if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end()) endpoints.push_back(endpoint);
    }
    if (endpoints.empty()) return std::string("no address");
    return results(endpoints);
}

}  // namespace tachline::client::lookup
