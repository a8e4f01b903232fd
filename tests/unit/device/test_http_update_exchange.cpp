// The HTTP upload against a scripted web server on loopback: what goes on
// the wire, and how the replies end the upload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "device/flash/http_update.hpp"
#include "support/recorded_events.hpp"
#include "common/errors.hpp"

namespace vx::flash {
namespace {

namespace fs = std::filesystem;

// What the server read from one connection, split at the blank line after the headers.
struct ReceivedRequest {
    std::string head;  // request line and headers
    std::string body;
};

// Answers each connection's one request with the next scripted reply; an
// empty reply closes the connection without answering.
class ScriptedServer {
public:
    // The zeroed address leaves the port at 0, so bind lets the system choose a free loopback
    // port, which getsockname reads back. The serving thread starts last, once fd_ and port_ are
    // set.
    explicit ScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown makes a pending accept fail so the thread can end and be joined. The descriptor is
    // closed only after the join, so the thread never uses a closed descriptor.
    ~ScriptedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // requests_ is returned only after the thread has stopped writing it. Any scripted replies not
    // yet used are never served, and later calls find the thread already joined.
    std::vector<ReceivedRequest> requests() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return requests_;
    }

private:
    // Takes one connection per scripted reply, in order, and returns as soon as accept fails after
    // a shutdown.
    void serve() {
        for (const auto& reply : replies_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char chunk[65536];
            std::size_t head_end;
            // Reads until the blank line that ends the headers, or until the peer stops sending.
            while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                data.append(chunk, static_cast<std::size_t>(n));
            }
            // Whatever arrived after the blank line along with the headers is the start of the
            // body.
            ReceivedRequest r{data.substr(0, head_end), data.substr(head_end + 4)};
            std::size_t length = 0;
            // 16 is the length of "Content-Length: ". stoul parses the digits after it, and
            // without that header no further body is awaited.
            if (auto at = r.head.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(r.head.substr(at + 16));
            while (r.body.size() < length) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                r.body.append(chunk, static_cast<std::size_t>(n));
            }
            requests_.push_back(r);
            // MSG_NOSIGNAL keeps a client that already hung up from ending the test with SIGPIPE.
            // An empty reply sends nothing, so the client sees the connection closed unanswered.
            if (!reply.empty()) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    // Consumed in order, one per accepted connection.
    std::vector<std::string> replies_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Written only by the serving thread; read only after it has been joined.
    std::vector<ReceivedRequest> requests_;
};

// Both replies close the connection and give an exact Content-Length, matching the server's one
// request per connection.
const std::string OK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const std::string REFUSED = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class HttpUpdateExchange : public ::testing::Test {
protected:
    // Byte i is i*7 modulo 256, so the 20000 bytes include NULs and every byte value; an equal
    // body shows nothing was altered on the way.
    void SetUp() override {
        path_ = fs::path(VX_BINARY_DIR) / "test_http_update_firmware.bin";
        std::string bytes(20000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        std::ofstream(path_, std::ios::binary) << bytes;
        content_ = bytes;
    }
    void TearDown() override { fs::remove(path_); }
    test_support::RecordedEvents events;
    FlashContext context{events};
    fs::path path_;
    std::string content_;
};

// Two requests are expected. First comes the raw file, POSTed with Basic credentials and the form
// content type. Then comes a restart GET that carries no Authorization header.
TEST_F(HttpUpdateExchange, UploadsTheRawFileThenAsksForARestartWithoutLogin) {
    ScriptedServer server({OK, OK});
    const auto result = update_firmware_via_http(context, path_.string(), server.address(), "admin", "pulso");
    EXPECT_TRUE(result.success) << result.msg;
    EXPECT_EQ(result.level, "SUCCESS");
    EXPECT_EQ(result.firmware, path_.string());
    EXPECT_TRUE(result.msg.starts_with("Uploaded firmware in ")) << result.msg;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].head.starts_with("POST /api/v1/upload_firmware/new_firmware HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].head.find("\r\nAuthorization: Basic YWRtaW46cHVsc28=\r\n"), std::string::npos);
    EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8"),
              std::string::npos);
    EXPECT_NE(requests[0].head.find("\r\nContent-Length: 20000"), std::string::npos);
    // EXPECT_TRUE keeps a mismatch from printing both 20000-byte strings.
    EXPECT_TRUE(requests[0].body == content_);
    EXPECT_TRUE(requests[1].head.starts_with("GET /api/v1/save/?restart=1 HTTP/1.1\r\n"));
    EXPECT_EQ(requests[1].head.find("Authorization"), std::string::npos);
}

// The 401 status line ends up inside the failure message, and the spare OK reply is never fetched
// because no restart request follows.
TEST_F(HttpUpdateExchange, RefusedUploadIsAFailureAndNoRestartIsAsked) {
    ScriptedServer server({REFUSED, OK});
    const auto result = update_firmware_via_http(context, path_.string(), server.address(), "admin", "wrong");
    EXPECT_EQ(result, failed_result(FailureKind::upload_refused, LEVEL_ERROR,
                                    "Error occurred: 401 Unauthorized. Try again."));
    EXPECT_EQ(server.requests().size(), 1u);
}

// Interrupts its flash when the first bytes have been counted.
class InterruptingSink final : public FlashEvents {
public:
    void on_event(const FlashEvent& event) override {
        if (std::holds_alternative<TransferProgress>(event) && context != nullptr) context->cancel.interrupt();
    }
    // Set after construction, since the FlashContext needs the sink first. Until it is set, events
    // pass without effect.
    FlashContext* context = nullptr;
};

// 4 << 20 is 4194304 bytes, many reads' worth, so the interrupt raised by the first progress event
// comes while the body is still being sent.
TEST_F(HttpUpdateExchange, InterruptAbortsTheUploadAndAsksForNoRestart) {
    // Large enough that the body takes several reads.
    const fs::path large = fs::path(VX_BINARY_DIR) / "test_http_update_interrupted.bin";
    std::ofstream(large, std::ios::binary) << std::string(4 << 20, 'x');
    ScriptedServer server({OK, OK});
    InterruptingSink interrupting;
    FlashContext interrupted{interrupting};
    interrupting.context = &interrupted;
    EXPECT_THROW(update_firmware_via_http(interrupted, large.string(), server.address(), "admin", "pulso"),
                 InterruptedError);
    // The upload may not even have been accepted yet; a restart never comes.
    const auto requests = server.requests();
    fs::remove(large);
    // The POST may never reach the server, so zero or one request is seen, and any body it carries
    // is shorter than the file.
    ASSERT_LE(requests.size(), 1u);
    for (const auto& r : requests) {
        EXPECT_TRUE(r.head.starts_with("POST /api/v1/upload_firmware/new_firmware ")) << r.head;
        EXPECT_LT(r.body.size(), std::size_t{4 << 20});
    }
}

// The empty second reply closes the connection unanswered. The restart request fails, and with it
// the whole result, even though the upload itself was accepted.
TEST_F(HttpUpdateExchange, FailedRestartRequestFailsTheUpload) {
    ScriptedServer server({OK, ""});
    const auto result = update_firmware_via_http(context, path_.string(), server.address(), "admin", "pulso");
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.msg.starts_with("Error occurred: ")) << result.msg;
}

}  // namespace
}  // namespace vx::flash
