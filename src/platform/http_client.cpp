#include "platform/http_client.hpp"

#include <algorithm>
#include <exception>
#include <istream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/errors.hpp"
#include "platform/base64.hpp"
#include "platform/internal/curl_errors.hpp"
#include "platform/internal/curl_owners.hpp"

namespace vx::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// curl reads "http:///path" as the host "path"; a URL whose authority names
// no host is refused here instead.
void check_has_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) throw InvalidUrlError("no scheme in URL");
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') throw InvalidUrlError("no host in URL");
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// What the callbacks share with perform(). A callback never lets an
// exception cross curl's C frames: it parks it here and aborts the transfer.
struct Transfer {
    const Request& request;
    CURL* curl;
    Response response;
    std::exception_ptr failure;
    // The stall check: when bytes last moved, and how many had by then.
    Clock::time_point last_activity = Clock::now();
    curl_off_t bytes_moved = 0;
    // The speed check: when its current period began, and how many bytes
    // had moved by then.
    std::optional<Clock::time_point> period_started{};
    curl_off_t bytes_at_period_start = 0;
    // Reply bytes (header lines and body) received so far.
    std::uint64_t reply_bytes = 0;
    // When the request was handed to curl, and when the status line of the
    // (last) reply arrived: the elapsed time of a request that sends a body.
    Clock::time_point started{};
    std::optional<Clock::time_point> reply_arrived{};
};

// Counts `n` more reply bytes; false (with the failure parked) once the
// reply has grown past its bound.
bool within_reply_bound(Transfer& t, std::size_t n) {
    t.reply_bytes += n;
    const auto& bound = t.request.max_reply_bytes;
    if (!bound || t.reply_bytes <= *bound) return true;
    t.failure = std::make_exception_ptr(ReplyTooLargeError("reply larger than " + std::to_string(*bound) + " bytes"));
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();  // reply headers count as data for the stall check
    if (!within_reply_bound(t, n)) return 0;
    try {
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim reply (100 Continue) ends here.
            t.reply_arrived = t.last_activity;
            t.response.headers.clear();
            t.response.reason.clear();
            auto rest = line.substr(std::min(line.find(' '), line.size()));
            rest = trim(rest);
            const auto space = rest.find(' ');
            t.response.reason = space == std::string_view::npos ? "" : std::string(trim(rest.substr(space)));
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t.response.headers.add(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
        }
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!within_reply_bound(t, n)) return 0;
    try {
        if (t.request.on_data)
            t.request.on_data(std::string_view(data, n));
        else
            t.response.body.append(data, n);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        const size_t n = t.request.body_reader(std::span<char>(buffer, size * count));
        return std::min(n, size * count);
    } catch (...) {
        t.failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// The failure that ends the transfer at `now`, if any: the overall
// deadline, a stall, or too few bytes over a whole period.
std::exception_ptr time_failure(Transfer& t, Clock::time_point now, curl_off_t moved) {
    const Request& request = t.request;
    if (request.deadline && now - t.started >= *request.deadline)
        return std::make_exception_ptr(RequestDeadlineError(
            "no complete reply within " + std::to_string(request.deadline->count()) + " ms"));
    curl_off_t connected = 0;
    curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
    // Connecting has a time-out of its own; the other clocks start after it.
    if (connected == 0 || moved != t.bytes_moved) {
        t.bytes_moved = moved;
        t.last_activity = now;
    } else if (now - t.last_activity >= request.stall_timeout) {
        return std::make_exception_ptr(
            HttpTransferError("read timed out: no data for " + std::to_string(request.stall_timeout.count()) + " ms"));
    }
    if (request.minimum_speed && connected != 0) {
        const auto& [bytes_per_second, period] = *request.minimum_speed;
        if (!t.period_started) {
            t.period_started = now;
            t.bytes_at_period_start = moved;
        } else if (now - *t.period_started >= period) {
            const auto wanted = static_cast<curl_off_t>(bytes_per_second * static_cast<std::uint64_t>(period.count()));
            if (moved - t.bytes_at_period_start < wanted)
                return std::make_exception_ptr(RequestDeadlineError(
                    "transfer too slow: less than " + std::to_string(bytes_per_second) + " bytes/s for " +
                    std::to_string(period.count()) + " s"));
            t.period_started = now;
            t.bytes_at_period_start = moved;
        }
    }
    return nullptr;
}

// Runs on every turn of the transfer loop: the clocks, then the caller's
// progress hook.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (auto failure = time_failure(t, Clock::now(), dlnow + ulnow)) {
        t.failure = std::move(failure);
        return 1;
    }
    if (!t.request.on_progress) return 0;
    try {
        t.request.on_progress(Progress{static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                                       static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal)});
    } catch (...) {
        t.failure = std::current_exception();
        return 1;
    }
    return 0;
}

// Drives the transfer through a multi handle so that the stall check runs
// every tenth of a second, not only when curl's own timers fire.
CURLcode run_transfer(CURL* curl) {
    const internal::MultiHandle multi = internal::make_multi();
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) throw HttpTransferError("the HTTP client could not start");
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) break;
    }
    CURLcode result = CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

template <typename T>
void set(CURL* curl, CURLoption option, T value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw HttpTransferError("the HTTP client refused an option");
}

}  // namespace

void Headers::add(std::string name, std::string value) {
    list_.push_back(Header{std::move(name), std::move(value)});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
    for (const auto& h : list_)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

void Response::raise_for_status() const {
    if (status >= 400 && status <= 599) throw HttpStatusError(static_cast<int>(status), reason);
}

namespace internal {

EasyHandle make_easy() {
    EasyHandle easy(curl_easy_init());
    if (!easy.get()) throw HttpTransferError("the HTTP client could not start");
    return easy;
}

MultiHandle make_multi() {
    MultiHandle multi(curl_multi_init());
    if (!multi.get()) throw HttpTransferError("the HTTP client could not start");
    return multi;
}

void HeaderList::append(const char* line) {
    curl_slist* grown = curl_slist_append(handle_, line);
    if (!grown) throw HttpTransferError("out of memory for request headers");
    handle_ = grown;
}

}  // namespace internal

namespace {

// Where to, over what, and how long connecting may take: everything about the
// connection, none of it about this request's content.
void set_connection_options(CURL* curl, const Request& request, char* error_text) {
    set(curl, CURLOPT_ERRORBUFFER, error_text);
    set(curl, CURLOPT_URL, request.url.c_str());
    set(curl, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    if (request.follow_redirects) {
        set(curl, CURLOPT_FOLLOWLOCATION, 1L);
        set(curl, CURLOPT_MAXREDIRS, 5L);
    }
    set(curl, CURLOPT_NOSIGNAL, 1L);
    // Talk to the peer itself, whatever proxy the environment names.
    set(curl, CURLOPT_PROXY, "");
    set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Nothing carries over from one request to the next.
    set(curl, CURLOPT_FRESH_CONNECT, 1L);
    set(curl, CURLOPT_FORBID_REUSE, 1L);

    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));

    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) {
        // The named file alone: without this, the CA folder curl was built
        // with (/etc/ssl/certs) would still vouch for any system-trusted peer.
        set(curl, CURLOPT_CAINFO, request.ca_file->c_str());
        set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

// The method and, for a POST, its body; adds the headers the body needs.
void set_method_and_body(CURL* curl, Transfer& t, internal::HeaderList& headers) {
    const Request& request = t.request;
    if (request.method == "POST") {
        set(curl, CURLOPT_POST, 1L);
        headers.append("Expect:");  // send the body at once, no 100-continue round trip
        if (request.body_reader) {
            set(curl, CURLOPT_READFUNCTION, on_read);
            set(curl, CURLOPT_READDATA, &t);
            if (request.body_size)
                set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*request.body_size));
            else
                headers.append("Transfer-Encoding: chunked");
        } else {
            set(curl, CURLOPT_POSTFIELDSIZE, 0L);
        }
    } else if (request.method != "GET") {
        throw std::invalid_argument("unsupported HTTP method " + request.method);
    }
}

void set_callbacks(CURL* curl, Transfer& t) {
    set(curl, CURLOPT_HEADERFUNCTION, on_header);
    set(curl, CURLOPT_HEADERDATA, &t);
    set(curl, CURLOPT_WRITEFUNCTION, on_body);
    set(curl, CURLOPT_WRITEDATA, &t);
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(curl, CURLOPT_XFERINFODATA, &t);
}

// From sending the request until the reply's headers arrive. curl's
// time to the first byte is that for a GET; for a POST it marks the start of
// the upload instead, so the transfer's own clock measures those.
std::chrono::duration<double> time_to_reply(CURL* curl, const Transfer& t) {
    if (t.request.method == "POST") {
        if (!t.reply_arrived) return std::chrono::duration<double>(0.0);
        return *t.reply_arrived - t.started;
    }
    curl_off_t first_byte_us = 0;
    curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
    return std::chrono::duration<double>(static_cast<double>(first_byte_us) / 1e6);
}

}  // namespace

Response perform(const Request& request) {
    check_has_host(request.url);
    init_curl_once();
    const internal::EasyHandle easy = internal::make_easy();
    CURL* curl = easy.get();
    Transfer t{request, curl, {}, nullptr};
    t.response.url = request.url;

    char error_text[CURL_ERROR_SIZE] = {};
    set_connection_options(curl, request, error_text);

    internal::HeaderList headers;
    if (request.auth) {
        // Built by hand so that an empty login still sends the header.
        const std::string line =
            "Authorization: Basic " + base64_encode(request.auth->username + ":" + request.auth->password);
        headers.append(line.c_str());
    }
    for (const auto& h : request.headers) headers.append((h.name + ": " + h.value).c_str());
    set_method_and_body(curl, t, headers);
    set(curl, CURLOPT_HTTPHEADER, headers.get());
    set_callbacks(curl, t);

    t.started = Clock::now();
    const CURLcode code = run_transfer(curl);
    if (t.failure) std::rethrow_exception(t.failure);
    if (code != CURLE_OK) {
        curl_off_t connect_time = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
        internal::raise_curl_failure(code, error_text, connect_time > 0);
    }

    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
    t.response.elapsed = time_to_reply(curl, t);
    return std::move(t.response);
}

BodyReader read_from(std::istream& in) {
    return [&in](std::span<char> buffer) -> std::size_t {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) throw HttpTransferError("cannot read the request body");
        return static_cast<std::size_t>(in.gcount());
    };
}

}  // namespace vx::http
