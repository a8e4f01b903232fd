/*
 * Wraps the socket work of the firmware server. Listener binds and listens when constructed and
 * records the actual port. TlsContext loads a PEM chain and key into an OpenSSL server context.
 * Connection::accept turns one pending client into a Connection, which then reads and writes
 * either through SSL or on the raw descriptor. Construction failures throw runtime_error, while
 * accept, read_head and write report failure as empty results or false. A Connection releases its
 * descriptor and SSL object in its destructor.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vx::firmware_server {

namespace {

constexpr std::size_t max_head = 16 * 1024;

// Takes the oldest queued OpenSSL error and removes it from the queue.
std::string ssl_error_text() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

}  // namespace

Listener::Listener(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    // Reading the bound address back gives the port the system chose when port is 0.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

TlsContext::TlsContext(const std::string& cert_file, const std::string& key_file) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error("TLS: " + ssl_error_text());
    // The three checks stop at the first failure. The error text is read before SSL_CTX_free, and
    // the free is needed because a throwing constructor never runs the destructor.
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
        const std::string why = ssl_error_text();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("TLS certificate or key: " + why);
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::unique_ptr<Connection> Connection::accept(const Listener& listener, const TlsContext* tls) {
    // Blocks until a client arrives; main calls it only after poll reports the listener readable.
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    // A client that stops talking must not hold the server for long.
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
    // Both plain and TLS connections keep the timeouts set above, so a stalled peer makes recv,
    // send, SSL_accept, SSL_read or SSL_write fail after about five seconds.
    if (!tls) return std::unique_ptr<Connection>(new Connection(fd, nullptr));

    SSL* ssl = SSL_new(tls->get());
    // SSL_free accepts null, so a failed SSL_new shares this cleanup. Clearing the error queue
    // keeps this failure out of later ssl_error_text calls.
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        // Typically a client that does not trust our certificate.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(fd, ssl));
}

Connection::~Connection() {
    if (ssl_) {
        // After abort the socket is already shut down, so close_notify is skipped.
        if (!aborted_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    ::close(fd_);
}

std::optional<std::string> Connection::read_head() {
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // The limit is checked before each read, so a head can reach max_head plus one 2048-byte
        // read. Bytes past the blank line that came in the same read stay in the returned string.
        if (head.size() > max_head) return std::nullopt;
        const int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
                           : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

bool Connection::write(std::string_view data) {
    while (!data.empty()) {
        // At most 64 KiB per call, which keeps the length within SSL_write's int.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 16));
        const int n = ssl_ ? SSL_write(ssl_, data.data(), chunk)
                           : static_cast<int>(::send(fd_, data.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::abort() {
    // shutdown ends both directions for the peer at once; the descriptor is still closed later by
    // the destructor.
    aborted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace vx::firmware_server
