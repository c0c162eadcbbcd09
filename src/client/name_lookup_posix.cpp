/*
 * Resolves host names by exchanging DNS messages over its own sockets. ask_dns goes through the
 * candidate names, the attempts for each and the servers in each attempt; ask_server puts both
 * address questions to one server over UDP and passes a truncated answer on to ask_over_tcp. The
 * sockets are non-blocking and their waits go through wait_ready with an absolute deadline, so a
 * slow peer cannot stretch an exchange by trickling bytes. Failures travel as values: a
 * server_failure outcome inside, an error text at the entry points.
 */
#include "client/name_lookup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The client asks the DNS servers of resolv.conf itself, so a static executable needs no
// name service modules.
namespace tachline::client::lookup {

namespace {

constexpr std::uint16_t dns_port = 53;

using Clock = std::chrono::steady_clock;
using Outcome = DnsAnswer::Outcome;

/// A socket descriptor closed on destruction.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by then possibly reused for something
    // else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// The server's DNS port as a socket address.
std::pair<sockaddr_storage, socklen_t> socket_address(const address& server) {
    // Asio's endpoint lays out the IPv4 or IPv6 form and knows its length. Only those bytes are
    // used, so the TCP type serves the UDP socket as well.
    const net::ip::tcp::endpoint endpoint(server, dns_port);
    sockaddr_storage storage{};
    std::memcpy(&storage, endpoint.data(), endpoint.size());
    return {storage, static_cast<socklen_t>(endpoint.size())};
}

/// Waits until fd is ready for events or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    while (true) {
        // The remaining time is worked out afresh in each round, so a signal does not restart the
        // full wait. Rounding up makes 0.4 ms left a poll of 1 ms; rounded down it would be 0 and
        // end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // An error or hang-up on the socket also counts as ready; the caller's next socket call
        // then reports it.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

/// Sends all bytes or reads exactly size bytes on a stream socket before the deadline.
bool transfer(int fd, std::uint8_t* data, std::size_t size, bool sending, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // A stream may take or give fewer bytes than asked, so each round waits again and goes on
        // from done. The deadline covers the whole transfer, not each piece.
        if (!wait_ready(fd, sending ? POLLOUT : POLLIN, deadline)) return false;
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = sending ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                  : ::recv(fd, data + done, size - done, 0);
        // The size asked for is above zero here, so a read of 0 bytes means that the server closed
        // the connection before the message was complete.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// One query over TCP, for an answer too long for a datagram.
DnsAnswer ask_over_tcp(const address& server, const std::vector<std::uint8_t>& query, std::uint16_t id,
                       const std::string& name, std::uint16_t type, Clock::time_point deadline) {
    DnsAnswer failed{Outcome::server_failure, {}};
    Socket socket(::socket(server.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return failed;
    const auto [peer, peer_size] = socket_address(server);
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
    // attempt ends, in success or failure, and SO_ERROR below tells which.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), peer_size) < 0 && errno != EINPROGRESS)
        return failed;
    if (!wait_ready(socket.get(), POLLOUT, deadline)) return failed;
    int error = 0;
    socklen_t error_size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_size) < 0 || error != 0) return failed;

    // DNS over TCP puts the message length in front as two bytes, high byte first: a query of 300
    // bytes starts with 1 and 44.
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query.size() >> 8),
                                     static_cast<std::uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    if (!transfer(socket.get(), framed.data(), framed.size(), true, deadline)) return failed;
    std::uint8_t length[2];
    if (!transfer(socket.get(), length, 2, false, deadline)) return failed;
    // Two bytes cannot state more than 65535, which bounds this allocation whatever the server
    // sends.
    std::vector<std::uint8_t> message(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (!transfer(socket.get(), message.data(), message.size(), false, deadline)) return failed;
    auto answer = parse_answer(message, id, name, type);
    // Over TCP there is no second datagram to wait for, and a truncated answer is no better.
    if (answer.outcome == Outcome::not_ours || answer.outcome == Outcome::truncated) return failed;
    return answer;
}

std::uint16_t random_id() {
    // One generator per thread, seeded on the thread's first use, needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator());
}

/// The A and AAAA answers of one server for one name, asked side by side over one UDP
/// socket; a type without an answer in time is a server failure.
std::vector<DnsAnswer> ask_server(const address& server, const std::string& name, std::chrono::milliseconds timeout) {
    const std::uint16_t types[] = {type_aaaa, type_a};
    // Both slots start as failures, so an early return or a timeout needs no further bookkeeping.
    // Slot i belongs to types[i]: AAAA first, then A.
    std::vector<DnsAnswer> answers(2, DnsAnswer{Outcome::server_failure, {}});
    std::uint16_t ids[2];
    std::vector<std::uint8_t> queries[2];
    for (int i = 0; i < 2; ++i) {
        ids[i] = random_id();
        queries[i] = make_query(ids[i], name, types[i]);
    }
    if (queries[0].empty()) return answers;

    // Both questions share this one deadline over UDP.
    const auto deadline = Clock::now() + timeout;
    Socket socket(::socket(server.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return answers;
    const auto [peer, peer_size] = socket_address(server);
    // A connected socket takes datagrams from that server alone and hears of a closed port.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), peer_size) < 0) return answers;
    for (const auto& query : queries) {
        if (::send(socket.get(), query.data(), query.size(), 0) < 0) return answers;
    }

    bool waiting[2] = {true, true};
    // A UDP length field has 16 bits, so no ordinary datagram is cut off by this buffer.
    std::uint8_t buffer[65536];
    while ((waiting[0] || waiting[1]) && wait_ready(socket.get(), POLLIN, deadline)) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;  // refused: nothing listens there
        }
        const std::span<const std::uint8_t> message(buffer, static_cast<std::size_t>(n));
        // The answers may come in either order, so a datagram is tried against each question still
        // open. One that matches neither is dropped and the wait goes on; a repeat of a settled
        // answer no longer counts.
        for (int i = 0; i < 2; ++i) {
            if (!waiting[i]) continue;
            auto answer = parse_answer(message, ids[i], name, types[i]);
            if (answer.outcome == Outcome::not_ours) continue;
            waiting[i] = false;
            // The repeat over TCP gets a full timeout of its own, so with a timeout of 5 s this
            // call can take about 10 s.
            answers[i] = answer.outcome == Outcome::truncated
                             ? ask_over_tcp(server, queries[i], ids[i], name, types[i], Clock::now() + timeout)
                             : std::move(answer);
            break;
        }
    }
    return answers;
}

std::string server_list(const std::vector<address>& servers) {
    std::string out;
    for (const auto& server : servers) out += (out.empty() ? "" : ", ") + server.to_string();
    return out;
}

std::variant<std::vector<address>, std::string> ask_dns(std::string_view name, const ResolverConfig& config) {
    bool any_answer = false;
    // A candidate is given up only when a server has answered both types without an address, or
    // when the attempts are used up. With 2 attempts and 2 silent servers, that is 4 calls of
    // ask_server per candidate.
    for (const auto& candidate : candidate_names(name, config)) {
        bool settled = false;
        for (int attempt = 0; attempt < config.attempts && !settled; ++attempt) {
            for (const auto& server : config.servers) {
                const auto answers = ask_server(server, candidate, config.timeout);
                const bool failed = std::any_of(answers.begin(), answers.end(),
                                                [](const DnsAnswer& a) { return a.outcome == Outcome::server_failure; });
                std::vector<address> found;
                for (const auto& a : answers) {
                    for (const auto& each : a.addresses) add_unique(found, each);
                }
                // This comes before the failure check on purpose: addresses of one type are
                // enough, even when the other type got no answer.
                if (!found.empty()) return found;
                // A failure of either type leaves the name open: the next server is asked, and
                // after the last one the next attempt begins.
                if (failed) continue;
                // Both types answered without an address: this name has none, try the next.
                any_answer = true;
                settled = true;
                break;
            }
        }
    }
    // One candidate with a complete answer is enough to report a missing host, even if others got
    // none; the servers are named only when no candidate was settled.
    if (any_answer) return std::string("no such host");
    return "no answer from the name servers (" + server_list(config.servers) + ")";
}

}  // namespace

std::variant<std::vector<address>, std::string> ask_name_servers(std::string_view name, const Files& files) {
    return ask_dns(name, parse_resolv_conf(read_text_file(files.resolv_conf).value_or("")));
}

std::variant<net::ip::tcp::resolver::results_type, std::string> resolve_endpoints(const std::string& host,
                                                                                 std::uint16_t port) {
    using tcp = net::ip::tcp;
    auto found = lookup_host(host);
    // The text alternative is the error. It is moved out explicitly because it lives inside found
    // and would otherwise be copied.
    if (auto* error = std::get_if<std::string>(&found)) return std::move(*error);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& a : std::get<std::vector<address>>(found)) endpoints.emplace_back(a, port);
    // Packs the endpoints into Asio's own result type, with the host and port text attached, so
    // both platforms return the same type.
    return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, std::to_string(port));
}

}  // namespace tachline::client::lookup
