// HTTPS: the peer's certificate is verified, against a CA file when one is
// named. The server is `openssl s_server` on loopback with a certificate
// made for the test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/errors.hpp"
#include "platform/http_client.hpp"
#include "support/child_process.hpp"
#include "support/emulator.hpp"

namespace {

class TlsServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Without openssl the test is skipped, not failed.
        if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
        // The process id in the folder name keeps concurrent runs of the test binary apart.
        dir_ = std::filesystem::temp_directory_path() / ("vxh-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " + key() + " -out " + cert() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make_cert.c_str()), 0);

        port_ = vx::testing::free_port();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        // With -www, s_server answers a GET with a status page, giving the client a 200 reply.
        server_.emplace(std::vector<std::string>{"openssl", "s_server", "-quiet", "-www", "-accept", accept, "-cert",
                                                 cert(), "-key", key()});
        // Tests start only once the port accepts connections, so they never race the server's
        // start.
        server_->wait_until([this] { return vx::testing::accepts_connections(port_); }, "openssl s_server to listen");
    }
    void TearDown() override {
        // The server is dropped before the folder holding its key and certificate is removed.
        server_.reset();
        // dir_ stays empty when SetUp skipped before naming it, and then nothing is removed.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string cert() const { return (dir_ / "cert.pem").string(); }
    std::string key() const { return (dir_ / "key.pem").string(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

    std::filesystem::path dir_;
    int port_ = 0;
    std::optional<vx::testing::ChildProcess> server_;
};

TEST_F(TlsServer, VerifiedAgainstTheNamedCaFile) {
    vx::http::Request request;
    request.url = url();
    // Naming the self-signed certificate as CA file is what makes verification pass.
    request.ca_file = cert();
    EXPECT_EQ(vx::http::perform(request).status, 200);
}

// With no CA file the self-signed certificate is not trusted, so the handshake fails as
// HttpTransferError.
TEST_F(TlsServer, UnknownCertificateIsRefused) {
    vx::http::Request request;
    request.url = url();
    // The refusal, not the clock, must end the handshake, also on a slow
    // (sanitizer) build.
    request.connect_timeout = std::chrono::seconds(30);
    EXPECT_THROW(vx::http::perform(request), vx::HttpTransferError);
}

}  // namespace
