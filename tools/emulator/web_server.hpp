// A tiny blocking HTTP/1.1 server for the emulated controllers: one thread
// per connection, keep-alive, Content-Length bodies. Enough for the lab, not
// a general server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::emulator {

struct HttpRequest {
    std::string request_line;  // as received, without its line break
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // serial number of the connection it came on, from 1
    int index = 0;       // its place on that connection, from 1
    std::uint64_t streamed = 0;  // body bytes handed to a BodySink instead of kept in `body`

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The target without its query.
    std::string_view path() const;
};

struct HttpReply {
    int status = 200;
    std::string content_type = "text/html";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Never answer: hold the connection open until the peer or the stop
    // request closes it.
    bool hang = false;
    // Never answer: reset the connection at once, as a restarting board's is.
    bool reset = false;
    // The status line's reason text, any bytes; empty: the status's usual text.
    std::string reason = {};
    // Spaces added after the body, made while they are sent and never held,
    // so that a page of any size costs the emulator nothing.
    std::uint64_t padding = 0;
    // The body sent one byte at a time, this far apart (0: at once); the
    // head goes at once.
    int drip_ms = 0;
};

using Handler = std::function<HttpReply(const HttpRequest&)>;

// Takes a request body piece by piece as it arrives.
using BodySink = std::function<void(std::string_view piece)>;
// Chooses, from a request's head, a sink for its body (answering an
// "Expect: 100-continue" first); an empty sink keeps the body in `body`.
// The sink is dropped once the body is in, before the handler runs.
using BodyRouter = std::function<BodySink(const HttpRequest& head)>;

// Serves until `stop` is set; returns false (after printing why) when the
// address cannot be bound. Port 0 takes a free port; `on_listening` learns
// the port once connections are accepted.
bool run_http_server(const std::string& address, int port, const Handler& handler,
                     const std::atomic<bool>& stop, const std::function<void(int port)>& on_listening = {},
                     const BodyRouter& route_body = {});

}  // namespace vx::emulator
