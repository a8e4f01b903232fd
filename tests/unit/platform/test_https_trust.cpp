// A CA file named for a server is the only authority that vouches for it:
// a server whose certificate an authority of the system's own store signed
// is refused when the CA file names another authority.
//
// The system's store is the test's own: before any test runs, the program
// moves into a mount namespace of its own in which /etc/ssl/certs holds only
// a second test authority (as a bundle and as a hashed folder entry, the two
// places libcurl looks). Nothing of the machine's changes; the namespace
// goes with the process. Needs root and openssl.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "device/firmware/latest.hpp"
#include "platform/http_client.hpp"
#include "support/child_process.hpp"
#include "support/firmware_server.hpp"
#include "support/loopback.hpp"

namespace {

namespace fs = std::filesystem;
using vx::testing::TempDir;
using vx::testing::TestCa;

// The two authorities, the server signed by the system's, and the server.
struct TrustLab {
    TempDir dir{"trust"};
    TestCa system_ca{dir.path(), "system-ca"};
    TestCa named_ca{dir.path(), "named-ca"};
    int port = vx::testing::free_port();
    std::optional<vx::testing::ChildProcess> server;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
};

TrustLab* lab = nullptr;
std::string skip_reason;

// Replaces /etc/ssl/certs, for this process only, by a folder trusting
// `authority` alone. Empty on success, else why not.
std::string trust_only(const fs::path& authority, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(authority, folder / "ca-certificates.crt");
    fs::copy_file(authority, folder / "system-ca.pem");
    vx::testing::run_openssl("rehash " + folder.string());
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    if (::mount(folder.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount: ") + std::strerror(errno);
    return "";
}

class TrustEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (::geteuid() != 0) {
            skip_reason = "needs root for a mount namespace of its own";
            return;
        }
        if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
            skip_reason = "openssl is not installed";
            return;
        }
        lab = new TrustLab;
        lab->system_ca.issue_loopback_certificate(lab->dir.path());
        skip_reason = trust_only(lab->system_ca.cert(), lab->dir.path() / "certs");
        if (!skip_reason.empty()) return;
        const std::string accept = "127.0.0.1:" + std::to_string(lab->port);
        lab->server.emplace(std::vector<std::string>{
            "openssl", "s_server", "-quiet", "-www", "-accept", accept, "-cert",
            (lab->dir.path() / "server.pem").string(), "-key", (lab->dir.path() / "server.key").string()});
        lab->server->wait_until([] { return vx::testing::accepts_connections(lab->port); },
                                "openssl s_server to listen");
    }
    void TearDown() override {
        ::umount("/etc/ssl/certs");
        delete lab;
        lab = nullptr;
    }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TrustEnvironment);

class HttpsTrust : public ::testing::Test {
protected:
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }
    static vx::http::Request request_to_server() {
        vx::http::Request request;
        request.url = lab->url();
        // The verdict, not the clock, must end the handshake, also on a slow
        // (sanitizer) build.
        request.connect_timeout = std::chrono::seconds(30);
        return request;
    }
};

TEST_F(HttpsTrust, WithoutACaFileTheSystemsAuthorityVouches) {
    EXPECT_EQ(vx::http::perform(request_to_server()).status, 200);
}

TEST_F(HttpsTrust, CaFileOfTheSigningAuthorityIsAccepted) {
    vx::http::Request request = request_to_server();
    request.ca_file = lab->system_ca.cert().string();
    EXPECT_EQ(vx::http::perform(request).status, 200);
}

TEST_F(HttpsTrust, CaFileOfAnotherAuthorityIsTheOnlyOne) {
    vx::http::Request request = request_to_server();
    request.ca_file = lab->named_ca.cert().string();
    EXPECT_THROW(vx::http::perform(request), vx::HttpTransferError);
}

// The window's firmware_server_ca reaches the lookup the same way: the
// server is refused, and the user reads why.
TEST_F(HttpsTrust, LatestFirmwareLookupTrustsOnlyTheNamedAuthority) {
    vx::firmware::LatestFirmwareSettings settings;
    settings.server_url = lab->url();
    settings.ca_file = lab->named_ca.cert().string();
    const auto result =
        vx::firmware::check_for_latest_firmware(vx::model::get_device_info("3.72", "3.6"), settings);
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.message);
    EXPECT_NE(result.message->find("certificate"), std::string::npos) << *result.message;
}

}  // namespace
