#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tachline::testing {

using namespace std::chrono_literals;

/// Moves this process into a private network namespace with only loopback, up. The
/// server's ports are fixed, so nothing here may touch the machine's own network.
void enter_private_network();

/// Makes this process's Wine prefix, once, when the programs under test are Windows builds:
/// a client run against a server of the test's own needs it as the server's start does.
void prepare_wine();

/// Runs a shell command inside the current namespace; returns its exit status.
int run_command(const std::string& command);

/// The words of the command in the environment variable, split at spaces; the fallback alone
/// when it is unset or empty.
std::vector<std::string> command_from_environment(const char* variable, const std::string& fallback);

/// The words that start the server: TACHLINE_SERVER_COMMAND split at spaces, else the built binary.
std::vector<std::string> server_command();

/// How the server under test words a port taken: TACHLINE_ADDRESS_IN_USE_TEXT, else the Linux text.
std::string address_in_use_text();

/// How the server is started, where a test needs more than a plain child process.
struct ServerLaunch {
    /// Process 1 of a PID namespace of its own, the way a container starts it.
    bool as_process_one = false;
    /// Runs in the child right before the server is executed; async-signal-safe calls only.
    void (*before_exec)() = nullptr;
};

/// The server binary as a child process with its standard output and error on pipes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& arguments = {}, const ServerLaunch& launch = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// Reads standard output until it holds text; false on time-out or exit.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = 10s);
    /// Starts reading and waits for the ready line; returns the port it names.
    std::uint16_t wait_until_ready(std::chrono::milliseconds timeout = 10s);
    /// Reads whatever arrives on both pipes within the given time.
    void drain_output(std::chrono::milliseconds timeout);
    /// Waits for the process to end; its exit status (minus the signal's number when a
    /// signal ended it), or none on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
    /// Whether the process is still running.
    bool running();

    /// Everything read from standard output so far.
    const std::string& out() const { return out_; }
    /// Everything read from standard error so far.
    const std::string& err() const { return err_; }
    /// Process id.
    pid_t pid() const { return pid_; }

private:
    /// Reads from both pipes until pred holds or the deadline passes.
    template <class Predicate>
    bool read_until(Predicate pred, std::chrono::steady_clock::time_point deadline);

    /// The child's process id.
    pid_t pid_ = -1;
    /// Read ends of the child's standard output and error.
    int out_fd_ = -1, err_fd_ = -1;
    /// Collected output.
    std::string out_, err_;
    /// Exit status once reaped.
    std::optional<int> status_;
    /// The port named by the ready line, once seen.
    std::optional<std::uint16_t> ready_port_;
};

/// One parsed HTTP response as it came off the wire.
struct HttpResponse {
    /// Status code.
    int status = 0;
    /// Protocol version text, e.g. "HTTP/1.1".
    std::string version;
    /// Header fields in order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body, decoded from chunks when chunked.
    std::string body;
    /// Sizes of the data chunks of a chunked body.
    std::vector<std::size_t> chunk_sizes;
    /// Trailer text of a chunked body.
    std::string trailers;
    /// Whether the connection closed right after this response.
    bool closed = false;

    /// The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    /// How many headers of that name there are.
    std::size_t header_count(std::string_view name) const;
};

/// A plain TCP client for exact bytes on the wire.
class RawClient {
public:
    explicit RawClient(const std::string& host = "127.0.0.1", std::uint16_t port = 3000);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    /// Sends all bytes; false if the peer is gone.
    bool send(std::string_view bytes);
    /// Reads one response; for HEAD requests no body is read.
    HttpResponse read_response(bool head = false, std::chrono::milliseconds timeout = 20s);
    /// Whether the server closes the connection within the time, with nothing more sent.
    bool closed_without_data(std::chrono::milliseconds timeout = 5s);
    /// Bytes received but not yet consumed by read_response.
    const std::string& pending() const { return in_; }
    /// Reads raw bytes until at least n are pending or time runs out.
    bool read_at_least(std::size_t n, std::chrono::milliseconds timeout = 10s);
    /// Closes the connection abruptly (reset).
    void reset();
    /// The client's own port.
    std::uint16_t local_port() const;
    /// The socket.
    int fd() const { return fd_; }

private:
    /// Reads once; false on close or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);

    /// Connected socket.
    int fd_ = -1;
    /// Received, unconsumed bytes.
    std::string in_;
    /// Whether the peer closed.
    bool eof_ = false;
};

/// Holds a TCP port on one address family without listening dual-stack; closes on destruction.
class PortHolder {
public:
    /// Binds family (AF_INET or AF_INET6, v6-only for AF_INET6) to the any address and the port.
    PortHolder(int family, std::uint16_t port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    /// The bound socket.
    int fd_ = -1;
};

/// Sends a request and reads its response on a fresh connection.
HttpResponse fetch(const std::string& request, const std::string& host = "127.0.0.1", std::uint16_t port = 3000);

/// Reads the server's standard output until text appears at or after offset from.
bool wait_for_output_from(ServerProcess& server, std::size_t from, std::string_view text,
                          std::chrono::milliseconds timeout = 10s);

/// A TCP connection to 127.0.0.1:port from the given loopback source address; -1 when it fails.
int connect_from(const char* source, std::uint16_t port = 3000);

/// GET target from a chosen loopback address on a fresh connection, its whole answer read to
/// the close (at most 5 s between reads): the head (with its last CRLF) and the body; the
/// head empty when no answer came, the body empty when the head did not end.
std::pair<std::string, std::string> fetch_from(const char* source, const std::string& target);

/// Whether a connection to the port succeeds within the time, tried again and again.
bool wait_until_accepting(std::uint16_t port, std::chrono::milliseconds timeout = 10s);

/// The server started with some of the standard descriptors 0-2 closed and the others on
/// /dev/null; ended by SIGKILL on destruction.
class ServerWithClosedStreams {
public:
    explicit ServerWithClosedStreams(const std::vector<int>& closed);
    ~ServerWithClosedStreams();
    ServerWithClosedStreams(const ServerWithClosedStreams&) = delete;
    ServerWithClosedStreams& operator=(const ServerWithClosedStreams&) = delete;

    pid_t pid() const { return pid_; }
    /// Whether the process is still running.
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

/// The text with the results key after each "results?key=" written as KEY, since it differs
/// at every start.
std::string with_key_masked(std::string text);

/// Splits text into lines, each with its line feed; a last partial line as it is.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace tachline::testing
