/*
 * Implements a small HTTP/1.1 server. run_http_server accepts on an IPv4 listener and hands each
 * connection to a detached thread running serve_connection. That loop reads one request at a time
 * with read_request, calls the handler, then writes the head and send_body. Bytes beyond one
 * request stay in a per-connection buffer, so pipelined data carries over to the next request.
 * Every blocking wait polls or sleeps in steps of poll_ms, so a set stop ends each connection
 * within about that long. All threads share the handler, router and stop flag by reference.
 */
#include "web_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

namespace vx::emulator {

namespace {

// The longest a wait runs before rechecking stop; it is also the slice used for drip sleeps.
constexpr int poll_ms = 100;
// A head that has not ended after more than this many buffered bytes ends the connection.
constexpr std::size_t max_head = 64 * 1024;

// Case-insensitive ASCII comparison for header names and tokens such as "close" and
// "100-continue". The cast to unsigned char keeps bytes above 127 valid for tolower.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs at both ends, and a stray carriage return at the end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Used only when the reply gives no reason text; codes not listed, such as 302, go out as
// "Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// A socket descriptor closed when its owner goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Move assignment swaps, so the descriptor held before is closed later, when the moved-from
    // object is destroyed, rather than at once.
    Fd& operator=(Fd&& o) noexcept { std::swap(fd_, o.fd_); return *this; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Waits for data; false on stop, peer close or error.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
    // EINTR just polls again. A peer close makes poll report readiness; it is the recv that
    // follows, returning 0, that ends the caller.
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, poll_ms);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) return true;
    }
    return false;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. A
        // partial send loops on the rest, while EINTR, like any error, returns false.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sleeps `ms`, cut short by a stop request. False when stopped.
bool pause_unless_stopped(int ms, const std::atomic<bool>& stop) {
    // Waits against a fixed deadline, so early wake-ups do not stretch the total. With ms of 0 or
    // less it returns true at once, unless stop is already set.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) return true;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(poll_ms)));
    }
    return false;
}

// Sends the reply's body, then its padding, made a piece at a time; byte by
// byte when it drips. False once the peer is gone.
bool send_body(int fd, const HttpReply& reply, const std::atomic<bool>& stop) {
    constexpr std::size_t piece = 64 * 1024;
    // One 64 KiB string of spaces is reused for every padding piece, so even gigabytes of padding
    // never need more memory than that.
    const std::string spaces(piece, ' ');
    const auto send_piece = [&](std::string_view bytes) {
        // When dripping, each byte waits out its own pause first, so a 10-byte body at drip_ms 50
        // takes at least 500 ms. The padding drips the same way.
        if (reply.drip_ms == 0) return send_all(fd, bytes);
        for (const char byte : bytes)
            if (!pause_unless_stopped(reply.drip_ms, stop) || !send_all(fd, std::string_view(&byte, 1))) return false;
        return true;
    };
    if (!send_piece(reply.body)) return false;
    // For a padding of 150000, the pieces are 65536, 65536 and 18928 bytes.
    for (std::uint64_t left = reply.padding; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece));
        // Stop is checked between pieces, so a long padding ends early with false.
        if (stop || !send_piece(std::string_view(spaces).substr(0, n))) return false;
        left -= n;
    }
    return true;
}

// Reads one request; false when the connection ends first.
bool read_request(int fd, std::string& buffer, HttpRequest& request, const std::atomic<bool>& stop,
                  const BodyRouter& route_body) {
    std::size_t head_end;
    // The search covers the whole buffer, which may already hold bytes left over from the previous
    // request on this connection.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // The limit is checked before each read, so the buffer can grow to max_head plus one
        // 4096-byte chunk before the connection is given up.
        if (buffer.size() > max_head || !wait_readable(fd, stop)) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    // The blank line is dropped with the head, leaving only what follows: the start of the body or
    // of a pipelined request.
    buffer.erase(0, head_end + 4);

    // With no line break, the head is just the request line; line_end is then npos and the header
    // loop does not run.
    std::size_t line_end = head.find("\r\n");
    request.request_line = head.substr(0, line_end);
    const auto first_space = request.request_line.find(' ');
    const auto second_space = request.request_line.find(' ', first_space + 1);
    // A request line needs two spaces, so "GET /" without a version ends the connection.
    if (first_space == std::string::npos || second_space == std::string::npos) return false;
    request.method = request.request_line.substr(0, first_space);
    request.target = request.request_line.substr(first_space + 1, second_space - first_space - 1);
    // Each turn starts just past the previous CRLF; the last line runs to the end of head because
    // substr with an npos length takes the rest. Lines without a colon are skipped, and repeated
    // headers are all kept in order.
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = std::string_view(head).substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }

    std::size_t length = 0;
    // Only Content-Length sizes a body; without it the body is empty and any following bytes are
    // read as the next request.
    if (const auto value = request.header("Content-Length")) length = std::stoul(std::string(*value));
    // The router sees the head with the body still empty. A non-empty sink receives the body as it
    // arrives, request.body stays empty, and request.streamed counts the bytes passed on.
    if (BodySink sink = route_body ? route_body(request) : BodySink{}) {
        // The interim 100 Continue is sent only on this streamed path; a body kept in memory is
        // read without it.
        if (const auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue"))
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
        while (request.streamed < length) {
            if (buffer.empty()) {
                if (!wait_readable(fd, stop)) return false;
                char chunk[65536];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return false;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            // take never exceeds what is left of the body, so bytes of a pipelined next request
            // stay in buffer. Bytes already buffered with the head reach the sink before any new
            // recv.
            const std::size_t take = std::min<std::size_t>(buffer.size(), length - request.streamed);
            // The view points into buffer and is valid only during the call.
            sink(std::string_view(buffer).substr(0, take));
            buffer.erase(0, take);
            request.streamed += take;
        }
        return true;
    }
    // Buffered path: reads until the whole body is present, with no limit other than
    // Content-Length itself.
    while (buffer.size() < length) {
        if (!wait_readable(fd, stop)) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

void serve_connection(Fd fd, int connection, const Handler& handler, const std::atomic<bool>& stop,
                      const BodyRouter& route_body) {
    std::string buffer;
    // fd is owned here, so every return from the loop closes the socket.
    for (int index = 1;; ++index) {
        HttpRequest request;
        request.connection = connection;
        request.index = index;
        if (!read_request(fd.get(), buffer, request, stop, route_body)) return;
        const HttpReply reply = handler(request);
        // The request has been read but nothing is written back; the linger option takes effect
        // when fd is destroyed on return.
        if (reply.reset) {
            const linger at_once{1, 0};  // closing sends a reset, not a goodbye
            ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
            return;
        }
        if (reply.hang) {
            // Swallow whatever comes until the peer gives up.
            char sink[4096];
            // Reads and discards until the peer closes, a read fails or stop is set; no reply is
            // ever written.
            while (wait_readable(fd.get(), stop) && ::recv(fd.get(), sink, sizeof sink, 0) > 0) {}
            return;
        }
        // A non-empty reason goes out byte for byte after the status number.
        const std::string reason = reply.reason.empty() ? reason_of(reply.status) : reply.reason;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
        out += "Content-Type: " + reply.content_type + "\r\n";
        // The length counts the padding that send_body will generate: a 5-byte body with padding
        // 100 announces 105.
        out += "Content-Length: " + std::to_string(reply.body.size() + reply.padding) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        if (!send_all(fd.get(), out) || !send_body(fd.get(), reply, stop)) return;
        // Keep-alive is the default. Only the client's own Connection: close ends the loop after a
        // reply; headers the handler set are not consulted.
        if (const auto c = request.header("Connection"); c && iequals(*c, "close")) return;
    }
}

}  // namespace

// Linear scan; the returned view points into headers and lives only as long as the request.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

// Everything before the first '?'; a target without one is returned whole.
std::string_view HttpRequest::path() const {
    const std::string_view t = target;
    return t.substr(0, t.find('?'));
}

bool run_http_server(const std::string& address, int port, const Handler& handler, const std::atomic<bool>& stop,
                     const std::function<void(int port)>& on_listening, const BodyRouter& route_body) {
    // The listener is an Fd, so the early return on failure closes it.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets a restarted emulator bind a port whose old connections are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // address must be a dotted IPv4 literal; a host name fails inet_pton.
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 64) != 0) {
        std::fprintf(stderr, "vx_emulator: web: cannot listen on %s:%d: %s\n", address.c_str(), port,
                     std::strerror(errno));
        return false;
    }
    // getsockname reports the port the system picked for port 0. on_listening runs on this thread,
    // before the first accept.
    if (on_listening) {
        socklen_t len = sizeof addr;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        on_listening(ntohs(addr.sin_port));
    }

    // Connection threads run detached; the count lets the server outlive
    // them all, since they use the handler it was given.
    std::atomic<int> active{0};
    int serial = 0;
    // The loop ends only when wait_readable returns false: because stop was set, or because poll
    // on the listener failed.
    while (wait_readable(listener.get(), stop)) {
        Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A failed accept, for instance from a client that already left, is skipped.
        if (client.get() < 0) continue;
        // Counted before the thread starts, so the final wait cannot miss it. The threads use
        // active and the caller's handler, stop and route_body, and the server returns only after
        // every thread has counted itself out.
        ++active;
        // The serial is taken on the accepting thread, so connections are numbered 1, 2, 3 in
        // accept order.
        std::thread([&active, &handler, &stop, &route_body, fd = std::move(client), connection = ++serial]() mutable {
            serve_connection(std::move(fd), connection, handler, stop, route_body);
            --active;
        }).detach();
    }
    while (active > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace vx::emulator
