// The HTTP client against a one-shot server on loopback that records what
// it received and answers with a canned reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <utility>
#include <vector>
#include <thread>

#include "common/errors.hpp"
#include "platform/base64.hpp"
#include "platform/http_client.hpp"
#include "support/loopback.hpp"

namespace {

// A piece of the reply, sent after a pause.
struct Piece {
    // How long the server sleeps before sending this piece's bytes; for the first piece this is
    // counted from when the request was complete.
    std::chrono::milliseconds pause;
    std::string bytes;
};

// Accepts a single connection on its loopback listener in a background thread, reads one whole
// request, then sends the reply pieces in order and closes.
class OneShotServer {
public:
    // A single reply string becomes one piece with a zero pause.
    explicit OneShotServer(std::string reply) : OneShotServer(std::vector<Piece>{{{}, std::move(reply)}}) {}
    explicit OneShotServer(std::vector<Piece> reply) : reply_(std::move(reply)), listener_(1) {
        // serve() uses reply_ and listener_, so the thread starts only once both are built.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down wakes an accept() still waiting when no client ever
    // connected, so serve() returns and join() cannot hang.
    ~OneShotServer() {
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    // Everything the client sent; complete once perform() has returned.
    const std::string& received() const { return received_; }
    // How long the server held the reply back after it had the whole
    // request (the first piece's pause, as the server's clock saw it).
    std::chrono::nanoseconds held() const { return std::chrono::nanoseconds(held_ns_.load()); }

private:
    void serve() {
        const int fd = ::accept(listener_.fd(), nullptr, nullptr);
        if (fd < 0) return;
        char chunk[65536];
        // npos means the blank line ending the header has not arrived, so the loop keeps reading
        // whatever has been received.
        std::size_t need = std::string::npos;
        while (need == std::string::npos || received_.size() < need) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // On close or error the server stops reading and replies with what it has.
            if (n <= 0) break;
            received_.append(chunk, static_cast<std::size_t>(n));
            const auto head_end = received_.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            // Content-Length is matched only in this exact spelling, and only if it occurs before
            // the header's end, so body bytes are never read as a header.
            const auto length_at = received_.find("Content-Length: ");
            // Example: a header ending at index 100 with Content-Length 5 gives need = 100 + 4 + 5
            // = 109; with no Content-Length need is 104, the header alone.
            need = head_end + 4 +
                   (length_at < head_end ? std::stoul(received_.substr(length_at + 16)) : 0);
        }
        const auto complete = std::chrono::steady_clock::now();
        bool first = true;
        for (const Piece& piece : reply_) {
            std::this_thread::sleep_for(piece.pause);
            // std::exchange yields true only on the first pass, so held_ns_ records the first
            // pause as measured, including any sleep overshoot.
            if (std::exchange(first, false)) held_ns_ = (std::chrono::steady_clock::now() - complete).count();
            // MSG_NOSIGNAL stops a client that already hung up from raising SIGPIPE in the test
            // process; a failed send ends the reply.
            if (::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(fd);
    }

    std::vector<Piece> reply_;
    std::string received_;
    // Atomic because serve() writes it on the server thread while held() reads it on the test
    // thread.
    std::atomic<std::chrono::nanoseconds::rep> held_ns_{0};
    vx::testing::LoopbackListener listener_;
    std::thread thread_;
};

// Mixed-case names and a repeated X-Two header exercise case-insensitive lookup and which of two
// lines wins.
const std::string ok_reply =
    "HTTP/1.1 200 OK\r\ncOnTeNt-TyPe: text/xml\r\nX-Two: first\r\nx-two: second\r\nContent-Length: 5\r\n"
    "Connection: close\r\n\r\nhello";

// Empty credentials still produce an Authorization header; the last check pins what the expected
// header value encodes.
TEST(HttpClient, EmptyLoginStillSendsTheHeaderWithOnlyTheColon) {
    OneShotServer server(ok_reply);
    vx::http::Request request;
    request.url = server.url("/xml/st.xml");
    request.auth = vx::http::BasicAuth{"", ""};
    vx::http::perform(request);
    EXPECT_NE(server.received().find("\r\nAuthorization: Basic Og==\r\n"), std::string::npos) << server.received();
    EXPECT_EQ(vx::base64_encode(":"), "Og==");
}

TEST(HttpClient, GetReplyWithHeadersInAnyCase) {
    OneShotServer server(ok_reply);
    vx::http::Request request;
    request.url = server.url("/xml/st.xml?a=1");
    request.auth = vx::http::BasicAuth{"admin", "pulso"};
    const vx::http::Response response = vx::http::perform(request);
    // The query string travels unchanged in the request line.
    EXPECT_TRUE(server.received().starts_with("GET /xml/st.xml?a=1 HTTP/1.1\r\n"));
    EXPECT_NE(server.received().find("Authorization: Basic " + vx::base64_encode("admin:pulso")), std::string::npos);
    EXPECT_EQ(server.received().find("Cookie"), std::string::npos);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.headers.find("Content-Type"), "text/xml");
    // Lookup ignores case, and of the two X-Two lines the first is returned.
    EXPECT_EQ(response.headers.find("X-TWO"), "first");
    EXPECT_FALSE(response.headers.find("X-Three"));
    EXPECT_GT(response.elapsed.count(), 0.0);
    EXPECT_NO_THROW(response.raise_for_status());
}

// A 503 comes back as an ordinary Response; only raise_for_status turns it into HttpStatusError
// carrying the status and "code reason" text.
TEST(HttpClient, ErrorStatusIsAReplyUntilRaised) {
    OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    vx::http::Request request;
    request.url = server.url();
    const vx::http::Response response = vx::http::perform(request);
    EXPECT_EQ(response.status, 503);
    try {
        response.raise_for_status();
        // Reached only if raise_for_status did not throw.
        ADD_FAILURE();
    } catch (const vx::HttpStatusError& e) {
        EXPECT_EQ(e.status, 503);
        EXPECT_EQ(std::string(e.what()), "503 Service Unavailable");
    }
}

// With on_data set, the body goes to the callback and Response::body stays empty.
TEST(HttpClient, DownloadModeHandsTheBodyOver) {
    OneShotServer server(ok_reply);
    vx::http::Request request;
    request.url = server.url();
    std::string got;
    request.on_data = [&](std::string_view piece) { got += piece; };
    const vx::http::Response response = vx::http::perform(request);
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(response.body.empty());
}

// An exception thrown inside on_data leaves perform with its own type.
TEST(HttpClient, CallbackFailureReachesTheCaller) {
    OneShotServer server(ok_reply);
    vx::http::Request request;
    request.url = server.url();
    request.on_data = [](std::string_view) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(vx::http::perform(request), std::runtime_error);
}

TEST(HttpClient, PostStreamsTheBodyAndReportsProgress) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    std::string payload(100000, '\0');
    // Byte i is i * 7 wrapped into a char, so a dropped, doubled or shifted byte changes the
    // comparison below.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    std::istringstream file(payload);

    vx::http::Request request;
    request.method = "POST";
    request.url = server.url("/api/v1/upload_firmware/new_firmware");
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"});
    std::size_t asked = 0;
    const vx::http::BodyReader from_file = vx::http::read_from(file);
    // asked sums the buffer sizes offered, which can exceed the bytes the stream actually had,
    // hence the at-least check.
    request.body_reader = [&](std::span<char> buffer) {
        asked += buffer.size();
        return from_file(buffer);
    };
    // body_size becomes the Content-Length header checked below.
    request.body_size = payload.size();
    std::uint64_t last_uploaded = 0;
    request.on_progress = [&](const vx::http::Progress& p) { last_uploaded = p.uploaded; };
    vx::http::perform(request);

    const std::string& got = server.received();
    EXPECT_TRUE(got.starts_with("POST /api/v1/upload_firmware/new_firmware HTTP/1.1\r\n"));
    EXPECT_NE(got.find("Content-Length: 100000\r\n"), std::string::npos);
    EXPECT_EQ(got.find("Expect:"), std::string::npos);
    // Everything after the header's end must equal the payload byte for byte.
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), payload);
    EXPECT_GE(asked, payload.size());
    EXPECT_EQ(last_uploaded, payload.size());
}

// The client's clock runs from before the server has the whole body until
// after the reply went out, so it spans at least the server's hold; the time
// the upload merely started would not.
TEST(HttpClient, UploadElapsedLastsUntilTheReplyArrives) {
    using namespace std::chrono_literals;
    // The reply is held back 300 ms after the full 300 KiB body arrived, so elapsed must cover
    // that hold.
    OneShotServer server(std::vector<Piece>{{300ms, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    std::istringstream file(std::string(300 * 1024, 'x'));
    vx::http::Request request;
    request.method = "POST";
    request.url = server.url("/api/v1/upload_firmware/new_firmware");
    request.body_reader = vx::http::read_from(file);
    request.body_size = 300 * 1024;
    const vx::http::Response response = vx::http::perform(request);

    // All 307200 body bytes reached the server.
    EXPECT_EQ(server.received().size() - (server.received().find("\r\n\r\n") + 4), 300u * 1024);
    EXPECT_GE(response.elapsed, server.held());
    EXPECT_GT(server.held(), 0ns);
}

TEST(HttpClient, SlowButSteadyReplyIsNoStall) {
    using namespace std::chrono_literals;
    // Five 2-byte pieces 400 ms apart: each gap is below the 1 s stall time-out though the body
    // takes 2 s.
    std::vector<Piece> drip{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}};
    for (int i = 0; i < 5; ++i) drip.push_back({400ms, "ab"});
    OneShotServer server(drip);
    vx::http::Request request;
    request.url = server.url();
    request.stall_timeout = 1s;
    EXPECT_EQ(vx::http::perform(request).body, "ababababab");  // 2 s in all
}

TEST(HttpClient, ReplyThatStallsFails) {
    using namespace std::chrono_literals;
    // After 2 of the 10 body bytes the server waits 3 s, longer than the 1 s stall time-out, so
    // perform throws HttpTransferError.
    OneShotServer server(std::vector<Piece>{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"},
                                            {3s, "abababab"}});
    vx::http::Request request;
    request.url = server.url();
    request.stall_timeout = 1s;
    EXPECT_THROW(vx::http::perform(request), vx::HttpTransferError);
}

// The bound counts every byte of the reply, header lines and body alike,
// whether the body is kept or handed over: a reply of exactly the bound is
// read, one byte more ends the request.
TEST(HttpClient, ReplyBoundCountsHeaderLinesAndBody) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    struct Case {
        const char* what;
        std::uint64_t bound;
        bool download;
        bool refused;
    };
    // reply.size() as bound is read in full; reply.size() - 1 is refused whether the body is kept
    // or downloaded; 10 is shorter than the 17-byte status line, so it is refused before any body.
    const Case cases[] = {
        {"exactly the bound", reply.size(), false, false},
        {"one byte over", reply.size() - 1, false, true},
        {"one byte over, downloading", reply.size() - 1, true, true},
        {"over within the header lines", 10, false, true},
    };
    for (const Case& c : cases) {
        // A new server each case, since each serves one connection.
        OneShotServer server(reply);
        vx::http::Request request;
        request.url = server.url();
        request.max_reply_bytes = c.bound;
        std::string handed;
        if (c.download) request.on_data = [&handed](std::string_view piece) { handed += piece; };
        if (c.refused) {
            EXPECT_THROW(vx::http::perform(request), vx::ReplyTooLargeError) << c.what;
            // A download may have handed part of the body over, but never all of "hello", whose
            // last byte lies past the bound.
            EXPECT_NE(handed, "hello") << c.what;  // never the byte past the bound
        } else {
            EXPECT_EQ(vx::http::perform(request).body, "hello") << c.what;
        }
    }
}

// A peer that sends without end is cut off at the bound: nothing beyond it
// is handed over, and the failure names the bound.
TEST(HttpClient, EndlessReplyIsCutOffAtTheBound) {
    // 8000000 body bytes are announced and sent, far over the bound.
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 8000000\r\n\r\n" + std::string(8000000, 'x'));
    vx::http::Request request;
    request.url = server.url();
    // 1 << 20 is 1048576, the number the expected message names.
    request.max_reply_bytes = 1 << 20;
    std::uint64_t handed = 0;
    request.on_data = [&handed](std::string_view piece) { handed += piece.size(); };
    try {
        vx::http::perform(request);
        ADD_FAILURE() << "no failure";
    } catch (const vx::ReplyTooLargeError& e) {
        EXPECT_EQ(std::string(e.what()), "reply larger than 1048576 bytes");
    }
    // Bytes handed to on_data stay within the bound.
    EXPECT_LE(handed, 1u << 20);
}

// Each byte of this reply comes well within the stall time-out, and the
// whole of it would take four seconds.
std::vector<Piece> dripping_reply() {
    using namespace std::chrono_literals;
    // Forty 1-byte pieces 100 ms apart: 4 s in all, about 10 bytes a second.
    std::vector<Piece> drip{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n"}};
    for (int i = 0; i < 40; ++i) drip.push_back({100ms, "x"});
    return drip;
}

TEST(HttpClient, DeadlineEndsAReplyThatDrips) {
    using namespace std::chrono_literals;
    OneShotServer server(dripping_reply());
    vx::http::Request request;
    request.url = server.url();
    request.stall_timeout = 30s;
    // The 30 s stall time-out never fires; the 500 ms deadline on the whole request does, as
    // RequestDeadlineError with the deadline in its text.
    request.deadline = 500ms;
    try {
        vx::http::perform(request);
        ADD_FAILURE() << "no failure";
    } catch (const vx::RequestDeadlineError& e) {
        EXPECT_EQ(std::string(e.what()), "no complete reply within 500 ms");
    }
}

TEST(HttpClient, TransferBelowTheMinimumSpeedFails) {
    using namespace std::chrono_literals;
    OneShotServer server(dripping_reply());  // 10 bytes a second
    vx::http::Request request;
    request.url = server.url();
    request.stall_timeout = 30s;
    // About 10 bytes/s stays under 1000 bytes/s for a full second, so the transfer fails with
    // RequestDeadlineError, the deadline's type, and a text naming speed and window.
    request.minimum_speed = vx::http::Request::MinimumSpeed{1000, 1s};
    try {
        vx::http::perform(request);
        ADD_FAILURE() << "no failure";
    } catch (const vx::RequestDeadlineError& e) {
        EXPECT_EQ(std::string(e.what()), "transfer too slow: less than 1000 bytes/s for 1 s");
    }
}

TEST(HttpClient, FailureKinds) {
    vx::http::Request request;
    // An empty host, a non-numeric port and an ftp scheme each fail as InvalidUrlError; no server
    // is needed.
    request.url = "http:///xml/st.xml";
    EXPECT_THROW(vx::http::perform(request), vx::InvalidUrlError);
    request.url = "http://127.0.0.1:abc/";
    EXPECT_THROW(vx::http::perform(request), vx::InvalidUrlError);
    request.url = "ftp://127.0.0.1/";
    EXPECT_THROW(vx::http::perform(request), vx::InvalidUrlError);
}

}  // namespace
