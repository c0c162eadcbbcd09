#include <cctype>
#include "harness/harness.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tachline::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) fail(std::string("writing ") + path);
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string shell_quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

/// This process's own Wine prefix and wineserver: Wine's sockets live in the wineserver, which must share our namespace.
class WinePrefix {
public:
    explicit WinePrefix(const std::string& loader) {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/tachline-wine.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
        directory_ = pattern;
        // Wine keeps its server's socket under TMPDIR: inside the prefix it goes when the prefix goes.
        const std::string wine_temp = directory_ + "/tmp";
        if (::mkdir(wine_temp.c_str(), 0700) != 0) fail("mkdir " + wine_temp);
        ::setenv("TMPDIR", wine_temp.c_str(), 1);
        const char* wineserver = std::getenv("TACHLINE_WINESERVER");
        wineserver_ = wineserver && *wineserver ? wineserver
                                                : (std::filesystem::path(loader).parent_path() / "wineserver").string();
        ::setenv("WINEPREFIX", directory_.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        // No .NET or HTML engine installers: they would wait for a display that is not there.
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // Kept a while between servers so each start is quick; it still goes when this process does.
        if (run_command(shell_quoted(wineserver_) + " -p30") != 0) throw std::runtime_error("cannot start " + wineserver_);
        // Create the prefix now, so that its first-run messages never mix with a server's output.
        const std::string log = directory_ + "/wineboot.log";
        const std::string boot = shell_quoted(loader) + " wineboot --init >" + shell_quoted(log) + " 2>&1";
        int status = run_command(boot);
        if (status != 0) {
            // Seen once with seven prefixes starting side by side; a second start with a fresh wineserver does it.
            restart_server();
            status = run_command(boot);
        }
        if (status != 0) {
            std::ifstream in(log);
            const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            throw std::runtime_error("wineboot failed in " + directory_ + " with status " + std::to_string(status) + ":\n" + output);
        }
    }

    ~WinePrefix() {
        stop_server();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    /// Ends the wineserver, and with it every socket it still holds, and starts a fresh one.
    void restart_server() {
        stop_server();
        if (run_command(shell_quoted(wineserver_) + " -p30") != 0) throw std::runtime_error("cannot start " + wineserver_);
    }

private:
    void stop_server() {
        run_command(shell_quoted(wineserver_) + " -k >/dev/null 2>&1");
        // The wineserver writes the registry on its way out; wait for it.
        run_command(shell_quoted(wineserver_) + " -w >/dev/null 2>&1");
    }

    /// The prefix directory.
    std::string directory_;
    /// The wineserver that belongs to the loader.
    std::string wineserver_;
};

// TACHLINE_WINE names the Wine loader when the server under test is the Windows build.
bool under_wine() {
    const char* loader = std::getenv("TACHLINE_WINE");
    return loader != nullptr && *loader != '\0';
}

WinePrefix& wine_prefix() {
    static WinePrefix prefix(std::getenv("TACHLINE_WINE"));
    return prefix;
}

void prepare_wine_once() {
    if (under_wine()) wine_prefix();
}

// Whether a socket of this namespace other than a TIME-WAIT leftover has the local port.
bool port_in_use(std::uint16_t port) {
    constexpr int time_wait = 6;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && std::stoi(state, nullptr, 16) != time_wait) {
                return true;
            }
        }
    }
    return false;
}

bool wait_until_unused(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (port_in_use(port)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A Windows program's sockets live in the wineserver, which closes them a moment after the
// program is gone, and now and then never: Wine can keep an accepted connection of a killed
// program open until the wineserver ends, and the next server would find the port taken.
// Such a leftover goes with a fresh wineserver. TIME-WAIT leftovers are the kernel's own and
// stay, as they do for the Linux build.
void wait_until_port_released(std::uint16_t port) {
    if (wait_until_unused(port, 2s)) return;
    wine_prefix().restart_server();
    if (!wait_until_unused(port, 10s)) std::fprintf(stderr, "port %u is still in use after its server\n", port);
}

}  // namespace

void prepare_wine() { prepare_wine_once(); }

void enter_private_network() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) fail("unshare(CLONE_NEWNET)");
    } else {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) fail("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("SIOCGIFFLAGS lo");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("SIOCSIFFLAGS lo");
    ::close(fd);
}

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> command_from_environment(const char* variable, const std::string& fallback) {
    const char* command = std::getenv(variable);
    if (command == nullptr || *command == '\0') return {fallback};
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> server_command() { return command_from_environment("TACHLINE_SERVER_COMMAND", TACHLINE_BINARY); }

std::string address_in_use_text() {
    const char* text = std::getenv("TACHLINE_ADDRESS_IN_USE_TEXT");
    return text && *text ? text : "Address already in use (os error 98)";
}

// ---------------------------------------------------------------------------------------

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const ServerLaunch& launch) {
    int out_pipe[2], err_pipe[2];
    prepare_wine_once();
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2");
    std::vector<std::string> argv_text = server_command();
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Without a stack of its own, clone goes on like fork, in the child's new namespace as process 1.
    pid_ = launch.as_process_one ? static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr,
                                                               nullptr, nullptr))
                                 : ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (launch.before_exec != nullptr) launch.before_exec();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

ServerProcess::~ServerProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
    if (ready_port_ && under_wine()) wait_until_port_released(*ready_port_);
}

template <class Predicate>
bool ServerProcess::read_until(Predicate pred, std::chrono::steady_clock::time_point deadline) {
    while (!pred()) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return pred();
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                open = true;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                open = true;
            }
        }
        if (!open) return pred();
    }
    return true;
}

bool ServerProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    return read_until([&] { return out_.find(text) != std::string::npos; }, std::chrono::steady_clock::now() + timeout);
}

std::uint16_t ServerProcess::wait_until_ready(std::chrono::milliseconds timeout) {
    static constexpr std::string_view marker = "：http://";
    if (!read_until([&] {
            const std::size_t at = out_.find(marker);
            return at != std::string::npos && out_.find("/\n", at) != std::string::npos;
        }, std::chrono::steady_clock::now() + timeout)) {
        throw std::runtime_error("server not ready; output so far:\n" + out_ + "\nerrors:\n" + err_);
    }
    // The port follows the address's last colon: [::]:3000 or 0.0.0.0:3000.
    const std::size_t end = out_.find("/\n", out_.find(marker));
    ready_port_ = static_cast<std::uint16_t>(std::stoi(out_.substr(out_.rfind(':', end) + 1)));
    return *ready_port_;
}

void ServerProcess::drain_output(std::chrono::milliseconds timeout) {
    read_until([] { return false; }, std::chrono::steady_clock::now() + timeout);
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        drain_output(20ms);
    }
    drain_output(50ms);
    return status_;
}

bool ServerProcess::running() { return !wait_exit(0ms).has_value(); }

// ---------------------------------------------------------------------------------------

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t HttpResponse::header_count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& [key, value] : headers) count += iequal(key, name) ? 1 : 0;
    return count;
}

RawClient::RawClient(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) throw std::runtime_error("bad address " + host);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) throw std::runtime_error("bad address " + host);
        length = sizeof(sockaddr_in);
    }
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) fail("connect " + host);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    pollfd fds{fd_, POLLIN, 0};
    const int ready = ::poll(&fds, 1, remaining_ms(deadline));
    if (ready <= 0) return false;
    char buffer[1 << 16];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool RawClient::read_at_least(std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (in_.size() < n) {
        if (!fill(deadline)) return in_.size() >= n;
    }
    return true;
}

HttpResponse RawClient::read_response(bool head, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto need_line = [&](std::size_t from) -> std::size_t {
        for (;;) {
            const std::size_t end = in_.find("\r\n", from);
            if (end != std::string::npos) return end;
            if (!fill(deadline)) throw std::runtime_error("incomplete response: " + in_.substr(0, 200));
        }
    };
    auto need_bytes = [&](std::size_t n) {
        while (in_.size() < n) {
            if (!fill(deadline)) throw std::runtime_error("response body cut short");
        }
    };

    HttpResponse response;
    std::size_t end = need_line(0);
    const std::string status_line = in_.substr(0, end);
    response.version = status_line.substr(0, status_line.find(' '));
    response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    std::size_t at = end + 2;
    for (;;) {
        end = need_line(at);
        if (end == at) break;
        const std::string line = in_.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        response.headers.emplace_back(line.substr(0, colon), value);
        at = end + 2;
    }
    in_.erase(0, end + 2);

    const bool no_body = head || response.status / 100 == 1 || response.status == 204 || response.status == 304;
    const auto te = response.header("Transfer-Encoding");
    const auto cl = response.header("Content-Length");
    if (no_body) {
    } else if (te && iequal(*te, "chunked")) {
        for (;;) {
            end = need_line(0);
            const std::size_t size = std::stoul(in_.substr(0, end), nullptr, 16);
            in_.erase(0, end + 2);
            if (size == 0) break;
            need_bytes(size + 2);
            response.body.append(in_, 0, size);
            response.chunk_sizes.push_back(size);
            if (in_.compare(size, 2, "\r\n") != 0) throw std::runtime_error("chunk not followed by CRLF");
            in_.erase(0, size + 2);
        }
        for (;;) {
            end = need_line(0);
            const bool last = end == 0;
            response.trailers += in_.substr(0, end + 2);
            in_.erase(0, end + 2);
            if (last) break;
        }
    } else if (cl) {
        const std::size_t size = std::stoul(*cl);
        need_bytes(size);
        response.body = in_.substr(0, size);
        in_.erase(0, size);
    } else {
        while (fill(deadline)) {
        }
        if (!eof_) throw std::runtime_error("close-delimited body did not end");
        response.body = std::move(in_);
        in_.clear();
    }
    if (in_.empty() && !eof_) {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, 0) == 1) fill(deadline);
    }
    response.closed = eof_ && in_.empty();
    return response;
}

bool RawClient::closed_without_data(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return eof_ && in_.empty();
}

void RawClient::reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    fd_ = -1;
}

std::uint16_t RawClient::local_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// ---------------------------------------------------------------------------------------

PortHolder::PortHolder(int family, std::uint16_t port) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    // Held even where an earlier test's server left connections closing on the port; a
    // listener holds it against the server all the same.
    const int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    int rc;
    if (family == AF_INET6) {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0 || ::listen(fd_, 1) != 0) fail("holding port " + std::to_string(port));
}

PortHolder::~PortHolder() { ::close(fd_); }

HttpResponse fetch(const std::string& request, const std::string& host, std::uint16_t port) {
    RawClient client(host, port);
    client.send(request);
    return client.read_response(request.starts_with("HEAD "));
}

// ---------------------------------------------------------------------------------------

bool wait_for_output_from(ServerProcess& server, std::size_t from, std::string_view text,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (server.out().find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !server.running()) {
            return server.out().find(text, from) != std::string::npos;
        }
        server.drain_output(10ms);
    }
    return true;
}

int connect_from(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

std::pair<std::string, std::string> fetch_from(const char* source, const std::string& target) {
    const int fd = connect_from(source);
    if (fd < 0) return {};
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string in;
    char buffer[65536];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 5000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return {in, ""};
    return {in.substr(0, end + 2), in.substr(end + 4)};
}

bool wait_until_accepting(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        try {
            RawClient probe("127.0.0.1", port);
            return true;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
}

ServerWithClosedStreams::ServerWithClosedStreams(const std::vector<int>& closed) {
    prepare_wine_once();
    std::vector<std::string> words = server_command();
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
        if (null > STDERR_FILENO) ::close(null);
        for (int fd : closed) ::close(fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

ServerWithClosedStreams::~ServerWithClosedStreams() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (under_wine()) wait_until_port_released(3000);
}

bool ServerWithClosedStreams::running() {
    if (reaped_) return false;
    int status = 0;
    reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return !reaped_;
}

std::string with_key_masked(std::string text) {
    static constexpr std::string_view marker = "results?key=";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        std::size_t end = start;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_')) ++end;
        text.replace(start, end - start, "KEY");
    }
    return text;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

}  // namespace tachline::testing
