// HTTPS: the peer's certificate is verified, against a CA file when one is
// named. The server is `openssl s_server` on loopback with a certificate
// made for the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/errors.hpp"
#include "platform/http_client.hpp"
#include "support/emulator.hpp"

namespace {

class TlsServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
        dir_ = std::filesystem::temp_directory_path() / ("vxh-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " + key() + " -out " + cert() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make_cert.c_str()), 0);

        port_ = vx::testing::free_port();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        const std::string cert_path = cert(), key_path = key();
        std::vector<char*> argv{const_cast<char*>("openssl"), const_cast<char*>("s_server"),
                                const_cast<char*>("-quiet"),  const_cast<char*>("-www"),
                                const_cast<char*>("-accept"), const_cast<char*>(accept.c_str()),
                                const_cast<char*>("-cert"),   const_cast<char*>(cert_path.c_str()),
                                const_cast<char*>("-key"),    const_cast<char*>(key_path.c_str()),
                                nullptr};
        ASSERT_EQ(::posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 300 && !vx::testing::accepts_connections(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string cert() const { return (dir_ / "cert.pem").string(); }
    std::string key() const { return (dir_ / "key.pem").string(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(TlsServer, VerifiedAgainstTheNamedCaFile) {
    vx::http::Request request;
    request.url = url();
    request.ca_file = cert();
    EXPECT_EQ(vx::http::perform(request).status, 200);
}

TEST_F(TlsServer, UnknownCertificateIsRefused) {
    vx::http::Request request;
    request.url = url();
    // The refusal, not the clock, must end the handshake, also on a slow
    // (sanitizer) build.
    request.connect_timeout = std::chrono::seconds(30);
    EXPECT_THROW(vx::http::perform(request), vx::HttpTransferError);
}

}  // namespace
