// Test helper: the stand-in firmware server on loopback, run as its own
// process with a certificate from a CA made for the occasion.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace vx::testing {

namespace fs = std::filesystem;

// A private folder removed with its contents when the owner goes.
class TempDir {
public:
    explicit TempDir(const std::string& label) {
        static int serial = 0;
        path_ = fs::temp_directory_path() /
                ("vxw-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void run_openssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A CA made with openssl at run time; it can sign a certificate for
// 127.0.0.1.
class TestCa {
public:
    TestCa(const fs::path& folder, const std::string& name) : dir_(folder / name) {
        fs::create_directories(dir_);
        run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + name +
                    "' -keyout " + key().string() + " -out " + cert().string());
    }
    fs::path cert() const { return dir_ / "ca.pem"; }
    fs::path key() const { return dir_ / "ca.key"; }

    // Writes server.pem and server.key for 127.0.0.1 into `folder`.
    void issue_loopback_certificate(const fs::path& folder) const {
        const fs::path csr = folder / "server.csr", ext = folder / "server.ext";
        run_openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout " +
                    (folder / "server.key").string() + " -out " + csr.string());
        std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                              "extendedKeyUsage=serverAuth\n";
        run_openssl("x509 -req -days 2 -in " + csr.string() + " -CA " + cert().string() + " -CAkey " +
                    key().string() + " -CAcreateserial -extfile " + ext.string() + " -out " +
                    (folder / "server.pem").string());
    }

private:
    fs::path dir_;
};

inline std::string firmware_server_program() {
    for (const char* path : {VX_BINARY_DIR "/vx_firmware_server", VX_BINARY_DIR "/tools/firmware_server/vx_firmware_server"})
        if (fs::exists(path)) return path;
    throw std::runtime_error("vx_firmware_server is not built");
}

// The firmware server on 127.0.0.1, stopped (SIGTERM, by its pid) when the
// owner goes. `launcher` runs it elsewhere: {"ip", "netns", "exec", NAME}
// puts it on the loopback of a lab namespace (ip execs the server, so the
// pid stays the server's).
class FirmwareServer {
public:
    explicit FirmwareServer(std::vector<std::string> launcher = {})
        : dir_("firmware-server"), ca_(dir_.path(), "ca") {
        ca_.issue_loopback_certificate(dir_.path());
        fs::create_directories(root());
        const std::string ready = (dir_.path() / "ready.json").string();
        std::vector<std::string> argv = std::move(launcher);
        argv.insert(argv.end(),
                    {firmware_server_program(), "--cert", (dir_.path() / "server.pem").string(), "--key",
                     (dir_.path() / "server.key").string(), "--root", root().string(), "--ready", ready});
        child_.emplace(argv);
        child_->wait_until([&ready] { return fs::exists(ready); }, "vx_firmware_server to start");
        const auto ports = nlohmann::json::parse(std::ifstream(ready));
        https_port_ = ports.at("https").get<int>();
        http_port_ = ports.at("http").get<int>();
    }
    FirmwareServer(const FirmwareServer&) = delete;
    FirmwareServer& operator=(const FirmwareServer&) = delete;

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(https_port_) + "/"; }
    std::string plain_base_url() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/"; }
    fs::path ca_file() const { return ca_.cert(); }
    const fs::path& scratch() const { return dir_.path(); }

    // The reply of "firmware/<tag>/latest/" from now on (see the server).
    void set_mode(const std::string& mode) const { std::ofstream(root() / "mode") << mode << "\n"; }
    // The same for one tag only.
    void set_mode(const std::string& tag, const std::string& mode) const {
        std::ofstream(root() / ("mode." + tag)) << mode << "\n";
    }

    // Publishes a firmware file as the latest of its tag.
    void publish(const std::string& tag, const std::string& version, const std::string& file,
                 const std::string& bytes) const {
        const fs::path folder = root() / "files" / tag / version;
        fs::create_directories(folder);
        std::ofstream(folder / file, std::ios::binary) << bytes;
    }

    // The address the server gives for a published file.
    std::string file_url(const std::string& tag, const std::string& version, const std::string& file) const {
        return base_url() + "files/" + tag + "/" + version + "/" + file;
    }

    // "<scheme> <method> <target>" per request received so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(root() / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path root() const { return dir_.path() / "root"; }

    TempDir dir_;
    TestCa ca_;
    std::optional<ChildProcess> child_;
    int https_port_ = 0;
    int http_port_ = 0;
};

}  // namespace vx::testing
