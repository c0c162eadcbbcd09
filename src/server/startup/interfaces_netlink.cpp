#include "server/startup/interfaces_netlink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace tachline::startup {

namespace netlink {

namespace {

using Bytes = std::span<const std::byte>;

constexpr std::uint32_t not_preferred = IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED | IFA_F_OPTIMISTIC;

// Kernel structures may sit at any offset of a caller's buffer, so they are copied out.
template <class T>
T read_struct(Bytes bytes) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

/// One routing attribute: its type and its data.
struct Attribute {
    /// The attribute type without its flag bits.
    std::uint16_t type;
    /// The attribute's data, padding excluded.
    Bytes data;
};

// Calls on_attribute for each well-formed attribute and stops at the first malformed one.
template <class Visitor>
void for_each_attribute(Bytes attributes, Visitor&& on_attribute) {
    while (attributes.size() >= sizeof(rtattr)) {
        const auto header = read_struct<rtattr>(attributes);
        if (header.rta_len < sizeof(rtattr) || header.rta_len > attributes.size()) return;
        on_attribute(Attribute{static_cast<std::uint16_t>(header.rta_type & NLA_TYPE_MASK),
                               attributes.subspan(RTA_LENGTH(0), header.rta_len - RTA_LENGTH(0))});
        attributes = attributes.subspan(std::min<std::size_t>(RTA_ALIGN(header.rta_len), attributes.size()));
    }
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> address_bytes(std::optional<Bytes> data) {
    if (!data || data->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> bytes;
    std::memcpy(bytes.data(), data->data(), N);
    return bytes;
}

}  // namespace

boost::system::result<DumpStatus> walk_dump_datagram(
    std::span<const std::byte> datagram, std::uint32_t seq,
    const std::function<void(std::uint16_t type, std::span<const std::byte> payload)>& on_message) {
    while (!datagram.empty()) {
        if (datagram.size() < sizeof(nlmsghdr)) return system_error_code(EBADMSG);
        const auto header = read_struct<nlmsghdr>(datagram);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size()) return system_error_code(EBADMSG);
        const Bytes payload = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));

        // Only answers to this request count; nothing else is expected on a fresh socket.
        if (header.nlmsg_seq != seq) continue;
        switch (header.nlmsg_type) {
            case NLMSG_NOOP:
                break;
            case NLMSG_ERROR: {
                if (payload.size() < sizeof(int)) return system_error_code(EBADMSG);
                const int error = read_struct<int>(payload);
                if (error < 0) return system_error_code(-error);
                break;
            }
            case NLMSG_DONE:
                // Newer kernels put the dump's own result after the header.
                if (payload.size() >= sizeof(int)) {
                    const int error = read_struct<int>(payload);
                    if (error < 0) return system_error_code(-error);
                }
                return DumpStatus::done;
            case NLMSG_OVERRUN:
                return system_error_code(ENOBUFS);
            default:
                on_message(header.nlmsg_type, payload);
        }
    }
    return DumpStatus::more;
}

std::optional<LinkName> link_name(std::span<const std::byte> payload) {
    if (payload.size() < sizeof(ifinfomsg)) return std::nullopt;
    const auto link = read_struct<ifinfomsg>(payload);
    std::optional<LinkName> found;
    for_each_attribute(payload.subspan(std::min<std::size_t>(NLMSG_ALIGN(sizeof(ifinfomsg)), payload.size())),
                       [&](const Attribute& attribute) {
                           if (attribute.type != IFLA_IFNAME) return;
                           std::string name(reinterpret_cast<const char*>(attribute.data.data()),
                                            attribute.data.size());
                           name.resize(std::strlen(name.c_str()));
                           found = LinkName{static_cast<std::uint32_t>(link.ifi_index), std::move(name)};
                       });
    if (found && found->name.empty()) return std::nullopt;
    return found;
}

std::optional<IndexedAddress> listed_address(std::span<const std::byte> payload) {
    if (payload.size() < sizeof(ifaddrmsg)) return std::nullopt;
    const auto message = read_struct<ifaddrmsg>(payload);
    if (message.ifa_family != AF_INET && message.ifa_family != AF_INET6) return std::nullopt;

    std::uint32_t flags = message.ifa_flags;
    std::optional<Bytes> local, address;
    for_each_attribute(payload.subspan(std::min<std::size_t>(NLMSG_ALIGN(sizeof(ifaddrmsg)), payload.size())),
                       [&](const Attribute& attribute) {
                           switch (attribute.type) {
                               case IFA_LOCAL: local = attribute.data; break;
                               case IFA_ADDRESS: address = attribute.data; break;
                               // The 8-bit field lacks the newer flags; the 32-bit one holds them all.
                               case IFA_FLAGS:
                                   if (attribute.data.size() >= sizeof(std::uint32_t))
                                       flags = read_struct<std::uint32_t>(attribute.data);
                                   break;
                               default: break;
                           }
                       });
    if ((flags & not_preferred) != 0) return std::nullopt;

    // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is this machine's own address.
    const std::optional<Bytes> own = local ? local : address;
    InterfaceAddress result;
    if (message.ifa_family == AF_INET) {
        const auto bytes = address_bytes<4>(own);
        if (!bytes) return std::nullopt;
        result = *bytes;
    } else {
        const auto bytes = address_bytes<16>(own);
        if (!bytes) return std::nullopt;
        result = *bytes;
    }
    if (!is_listed_address(result)) return std::nullopt;
    return IndexedAddress{message.ifa_index, result};
}

}  // namespace netlink

namespace {

using netlink::DumpStatus;

/// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }

private:
    /// The owned descriptor, negative when none.
    int fd_;
};

/// A dump request: the netlink header followed by the zeroed family header Body.
template <class Body>
struct DumpRequest {
    /// Type, dump flags and sequence number.
    nlmsghdr header;
    /// AF_UNSPEC asks for every family.
    Body body;
};

// Large enough for any dump datagram the kernel builds (at most 32 KiB).
constexpr std::size_t receive_buffer_size = 64 * 1024;
// Each dump of one enumeration has its own number, so a late answer cannot be mistaken.
constexpr std::uint32_t link_dump_seq = 1;
constexpr std::uint32_t address_dump_seq = 2;

using Payload = std::span<const std::byte>;

template <class Body>
boost::system::result<void> run_dump(
    const UniqueFd& socket, std::uint16_t type, std::uint32_t seq,
    const std::function<void(std::uint16_t type, Payload payload)>& on_message) {
    DumpRequest<Body> request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (::sendto(socket.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel) < 0) {
        if (errno != EINTR) return system_error_code(errno);
    }

    std::vector<std::byte> buffer(receive_buffer_size);
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (received < 0) {
            if (errno == EINTR) continue;
            return system_error_code(errno);
        }
        if (received == 0) return system_error_code(EBADMSG);
        if (static_cast<std::size_t>(received) > buffer.size()) return system_error_code(EMSGSIZE);
        const auto status =
            netlink::walk_dump_datagram(Payload(buffer.data(), static_cast<std::size_t>(received)), seq, on_message);
        if (!status) return status.error();
        if (*status == DumpStatus::done) return {};
    }
}

}  // namespace

InterfaceEnumeration enumerate_interfaces() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return system_error_code(errno);
    const UniqueFd socket{fd};

    std::unordered_map<std::uint32_t, std::string> names;
    const auto on_link = [&](std::uint16_t type, Payload payload) {
        if (type != RTM_NEWLINK) return;
        if (auto link = netlink::link_name(payload)) names[link->index] = std::move(link->name);
    };
    if (const auto links = run_dump<ifinfomsg>(socket, RTM_GETLINK, link_dump_seq, on_link); !links)
        return links.error();

    std::vector<InterfaceRecord> records;
    const auto on_address = [&](std::uint16_t type, Payload payload) {
        if (type != RTM_NEWADDR) return;
        const auto address = netlink::listed_address(payload);
        if (!address) return;
        if (const auto name = names.find(address->index); name != names.end()) {
            records.push_back({name->second, address->address});
            return;
        }
        // An interface that appeared after the link dump is looked up on its own.
        char name[IF_NAMESIZE];
        if (::if_indextoname(address->index, name) != nullptr) records.push_back({name, address->address});
    };
    if (const auto addresses = run_dump<ifaddrmsg>(socket, RTM_GETADDR, address_dump_seq, on_address); !addresses)
        return addresses.error();
    return records;
}

}  // namespace tachline::startup
