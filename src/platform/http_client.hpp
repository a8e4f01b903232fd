// A small blocking HTTP client: one request, one fresh connection, one reply.
//
// Every call stands alone: no connection, cookie or credential is kept from
// one request to the next. Failures are raised as the failure kinds of
// common/errors.hpp; a reply with an error status is returned like any other
// and only raised by Response::raise_for_status().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::http {

struct Header {
    std::string name;
    std::string value;
};

// Reply headers in arrival order; names are looked up without regard to case.
class Headers {
public:
    void add(std::string name, std::string value);
    // The value of the first header of that name, if any.
    std::optional<std::string_view> find(std::string_view name) const;
    const std::vector<Header>& all() const { return list_; }
    void clear() { list_.clear(); }

private:
    std::vector<Header> list_;
};

struct Response {
    long status = 0;
    std::string reason;
    Headers headers;
    std::string body;  // empty in download mode (see Request::on_data)
    // From sending the request until the reply's headers arrive; for an
    // upload that spans the whole body going out.
    std::chrono::duration<double> elapsed{0.0};
    std::string url;

    // Raises HttpStatusError for a status from 400 to 599.
    void raise_for_status() const;
};

struct BasicAuth {
    std::string username;
    std::string password;
};

// Byte counts seen so far; the totals are 0 while unknown.
struct Progress {
    std::uint64_t uploaded = 0;
    std::uint64_t upload_total = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t download_total = 0;
};

// Fills the buffer with up to buffer.size() bytes of request body and returns
// how many it wrote; 0 ends the body. May throw to abort the request.
using BodyReader = std::function<std::size_t(std::span<char> buffer)>;

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    // Sent as a Basic authorization header, even when both texts are empty.
    std::optional<BasicAuth> auth;
    std::vector<Header> headers;

    // Bound on establishing the connection (TCP and, for HTTPS, TLS).
    std::chrono::milliseconds connect_timeout{1000};
    // Bound on each wait for data while the exchange is under way: the
    // request fails once no byte has moved for this long (checked ten
    // times a second). Not a bound on the whole transfer.
    std::chrono::milliseconds stall_timeout{1000};
    // Bound on the whole request, connecting included: a peer that keeps
    // every wait short by sending a byte now and then is still cut off
    // (RequestDeadlineError). None: no bound.
    std::optional<std::chrono::milliseconds> deadline;
    // The request fails (RequestDeadlineError) once fewer than
    // `bytes_per_second` have moved, on average, over a whole `period`
    // after connecting: a download that crawls is given up.
    struct MinimumSpeed {
        std::uint64_t bytes_per_second;
        std::chrono::seconds period;
    };
    std::optional<MinimumSpeed> minimum_speed;
    // Bound on what the reply may bring, header lines and body together,
    // every hop of a redirect counted, whether the body is kept or handed
    // to on_data: a larger reply ends the request (ReplyTooLargeError)
    // before it is held anywhere. None: no bound.
    std::optional<std::uint64_t> max_reply_bytes;

    // HTTPS: peers are always verified. A CA bundle named here is the only
    // trust anchor: neither the system's CA bundle nor its CA folder is
    // consulted then.
    std::optional<std::string> ca_file;

    // Refuse every scheme but HTTPS, for the request and any redirect.
    bool https_only = false;
    // Follow redirects (a few hops at most) instead of returning them.
    bool follow_redirects = false;

    // POST body, pulled in pieces while it is sent. With body_size the body
    // is sent with a Content-Length, otherwise chunked.
    BodyReader body_reader;
    std::optional<std::uint64_t> body_size;

    // Called as bytes move; may throw to abort the request (the exception
    // reaches the caller of perform unchanged).
    std::function<void(const Progress&)> on_progress;

    // Download mode: the reply body is handed over piece by piece instead of
    // being kept in Response::body. May throw to abort the request.
    std::function<void(std::string_view piece)> on_data;
};

// Performs the request. Raises InvalidUrlError, ConnectTimeoutError,
// AddressResolutionError, ConnectionError or HttpTransferError (among them
// ReplyTooLargeError and RequestDeadlineError), or whatever a callback of
// the request threw.
Response perform(const Request& request);

// A body reader that reads from an open stream.
BodyReader read_from(std::istream& in);

}  // namespace vx::http
