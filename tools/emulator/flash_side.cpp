#include "flash_side.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "device/constants.hpp"
#include "device/defaults.hpp"

namespace vx::emulator {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* TFTPD = "/usr/sbin/in.tftpd";
constexpr std::string_view BOOTLOADER_TARGET = "/stm.cgi?upgrade=imvdefa0";
constexpr std::string_view ENABLE_PREFIX = "/stm.cgi?auth=";
constexpr std::string_view UPLOAD_PATH = "/api/v1/upload_firmware/new_firmware";
constexpr std::string_view RESTART_TARGET = "/api/v1/save/?restart=1";

// One controller per process: its flashing state lives here.
struct FlashSide {
    std::mutex mutex;
    fs::path folder;
    std::string address;
    std::string login;  // "user:password" the web side accepts
    std::string generation;
    bool upgrade_enabled = true;
    std::string enable_target;  // the request that re-enables upgrades
    bool keep_upload = true;
    pid_t tftpd = -1;
};

FlashSide& side() {
    static FlashSide s;
    return s;
}

std::string text_of(const json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool logged_in(const HttpRequest& request) {
    const auto header = request.header("Authorization");
    return header && header->starts_with("Basic ") && base64_decode(header->substr(6)) == side().login;
}

bool takes_http_upload() {
    const std::string& g = side().generation;
    return g == "4.0" || g == "1.0" || g == "1.1";
}

HttpReply ok_page() { return HttpReply{200, "text/html", "<html><body>OK</body></html>\n", {}, false}; }

// Starts the bootloader: tftpd on the controller's address, port 69.
void enter_bootloader(const std::string& how) {
    FlashSide& s = side();
    std::lock_guard lock(s.mutex);
    if (s.tftpd > 0) return;
    const fs::path files = s.folder / "files";
    fs::create_directories(files);
    ::chmod(files.c_str(), 0777);
    const std::string bind = s.address + ":69";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(TFTPD, TFTPD, "--foreground", "--address", bind.c_str(), "--user", "root", "--create",
                "--permissive", "--secure", files.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return;
    s.tftpd = pid;
    // Wait until it listens, so a client that sends at once is heard.
    for (int i = 0; i < 200; ++i) {
        std::ifstream table("/proc/net/udp");
        std::string line;
        bool bound = false;
        while (std::getline(table, line))
            if (line.find(":0045 ") != std::string::npos) bound = true;
        if (bound) break;
        ::usleep(5000);
    }
    std::ofstream(s.folder / "requests.log", std::ios::app) << "bootloader started (" << how << ")\n";
}

}  // namespace

void init_flash_side(const json& controller, const std::string& config_path) {
    FlashSide& s = side();
    const fs::path config(config_path);
    const std::string name = text_of(controller, "namespace", config.stem().string());
    s.folder = fs::absolute(config).parent_path().parent_path() / "controllers" / name;
    fs::create_directories(s.folder);
    s.address = text_of(controller, "address", "127.0.0.1");
    s.generation = text_of(controller, "generation", "3.5");
    const json web = controller.value("web", json::object());
    s.login = text_of(web, "username", std::string(DEFAULT_USERNAME)) + ":" +
              text_of(web, "password", std::string(DEFAULT_PASSWORD));
    const json values = web.value("values", json::object());
    s.upgrade_enabled = text_of(values, "upgr", "1") != "0";
    s.enable_target = std::string(ENABLE_PREFIX) + text_of(values, "auth", "1") + "1" + text_of(values, "userpass", "0");
    s.keep_upload = controller.value("flash", json::object()).value("keep_upload", true);
}

void stop_flash_side() {
    FlashSide& s = side();
    std::lock_guard lock(s.mutex);
    if (s.tftpd > 0) {
        ::kill(s.tftpd, SIGTERM);
        ::waitpid(s.tftpd, nullptr, 0);
        s.tftpd = -1;
    }
}

void log_event(std::string_view line) {
    FlashSide& s = side();
    if (s.folder.empty()) return;
    std::lock_guard lock(s.mutex);
    std::ofstream(s.folder / "requests.log", std::ios::app) << line << '\n';
}

void handle_other_datagram(std::string_view payload, const std::string& sender) {
    const auto& trigger = VX_UDP_BOOTLOADER_MSG;
    const bool is_trigger = payload.size() == trigger.size() &&
                            std::equal(payload.begin(), payload.end(), trigger.begin(),
                                       [](char a, std::byte b) { return static_cast<std::byte>(a) == b; });
    log_event(std::string(is_trigger ? "UDP trigger" : "UDP other") + " from " + sender + " (" +
              std::to_string(payload.size()) + " bytes)");
    if (is_trigger && !takes_http_upload()) enter_bootloader("udp");
}

void log_request(const HttpRequest& request) {
    log_event("HTTP " + request.method + " " + request.target +
              (request.streamed ? " (" + std::to_string(request.streamed) + " bytes)" : ""));
}

std::optional<HttpReply> answer_without_login(const HttpRequest& request) {
    if (takes_http_upload() && request.method == "GET" && request.target == RESTART_TARGET) {
        log_event("restart");
        return ok_page();
    }
    return std::nullopt;
}

std::optional<HttpReply> answer_flash_request(const HttpRequest& request) {
    FlashSide& s = side();
    if (takes_http_upload()) {
        if (request.path() != UPLOAD_PATH || (request.method != "POST" && request.method != "PUT"))
            return std::nullopt;
        log_event("upload " + std::to_string(request.streamed) + " bytes");
        return HttpReply{200, "application/json", "{\"status\": \"ok\"}", {}, false};
    }
    if (request.target == s.enable_target) {
        { std::lock_guard lock(s.mutex); s.upgrade_enabled = true; }
        log_event("upgrade enabled");
        return ok_page();
    }
    if (request.target == BOOTLOADER_TARGET) {
        bool enabled;
        { std::lock_guard lock(s.mutex); enabled = s.upgrade_enabled; }
        if (enabled) enter_bootloader("http");
        else log_event("bootloader command ignored: upgrade disabled");
        return ok_page();
    }
    return std::nullopt;
}

BodySink route_body(const HttpRequest& head) {
    if (!takes_http_upload() || head.path() != UPLOAD_PATH) return {};
    if (!logged_in(head) || !side().keep_upload) return [](std::string_view) {};
    auto file = std::make_shared<std::ofstream>(side().folder / "upload.bin", std::ios::binary | std::ios::trunc);
    return [file](std::string_view piece) { file->write(piece.data(), static_cast<std::streamsize>(piece.size())); };
}

}  // namespace vx::emulator
