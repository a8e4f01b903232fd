// Listening sockets and accepted connections of the test firmware server,
// plain or wrapped in TLS. One connection is served at a time.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx::firmware_server {

// A listening TCP socket on a loopback address; port 0 lets the system pick.
class Listener {
public:
    Listener(const std::string& address, int port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The server side of TLS: certificate chain and key in PEM files.
class TlsContext {
public:
    TlsContext(const std::string& cert_file, const std::string& key_file);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    SSL_CTX* get() const { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

// One accepted connection. Reads and writes fail (return false / empty)
// rather than throw; a peer that disappears just ends the exchange.
class Connection {
public:
    // Accepts on the listener; with a TLS context, completes the handshake.
    // Empty when the accept or the handshake failed.
    static std::unique_ptr<Connection> accept(const Listener& listener, const TlsContext* tls);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool secure() const { return ssl_ != nullptr; }
    // The request head up to and including the empty line, or nothing.
    std::optional<std::string> read_head();
    bool write(std::string_view data);
    // Drops the connection without a TLS close_notify, as a server that
    // crashed mid-reply would.
    void abort();

private:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    int fd_;
    SSL* ssl_;
    bool aborted_ = false;
};

}  // namespace vx::firmware_server
