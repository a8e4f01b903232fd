#include "flash_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "device/model/constants.hpp"
#include "device/model/defaults.hpp"
#include "after_flash.hpp"
#include "base64.hpp"
#include "tftp_relay.hpp"

namespace vx::emulator {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* TFTPD = "/usr/sbin/in.tftpd";
constexpr std::string_view BOOTLOADER_TARGET = "/stm.cgi?upgrade=imvdefa0";
constexpr std::string_view ENABLE_PREFIX = "/stm.cgi?auth=";
constexpr std::string_view UPLOAD_PATH = "/api/v1/upload_firmware/new_firmware";
constexpr std::string_view RESTART_TARGET = "/api/v1/save/?restart=1";
// Not a controller's: the lab's way to switch one off and on again between
// tests (bootloader stopped, received files and log emptied).
constexpr std::string_view POWER_CYCLE_TARGET = "/lab/power_cycle";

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
    std::string upload_login;  // the login the upload endpoint wants
    bool upload_hang = false;  // take the upload, never answer it
    bool no_bootloader = false;  // a board whose bootloader never comes up
    int enable_status = 200;     // the answer to the re-enabling request
    bool upgrade_configured = true;
    bool active = false;  // only controllers with a "flash" member have this side
    pid_t tftpd = -1;
    int tftp_fd = -1;  // the controller's TFTP port, bound from the start
    std::optional<TftpRelaySettings> relay;  // a relay owns the TFTP port
    std::atomic<std::uint16_t> bootloader_port{0};  // behind the relay: tftpd's loopback port
};

FlashSide& side() {
    static FlashSide s;
    return s;
}

std::string text_of(const Json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}


bool logged_in(const HttpRequest& request, const std::string& login) {
    const auto header = request.header("Authorization");
    return header && header->starts_with("Basic ") && base64_decode(header->substr(6)) == login;
}

bool takes_http_upload() {
    const std::string& g = side().generation;
    return g == "4.0" || g == "1.0" || g == "1.1";
}

HttpReply ok_page() { return HttpReply{200, "text/html", "<html><body>OK</body></html>\n", {}, false}; }

// The controller's TFTP port. Before the bootloader runs, datagrams to it
// are read and dropped, as a board busy with its application does: no
// "port unreachable" reaches the client, which re-sends its request. The
// bootloader then takes the very same socket, so a request that arrives
// while it starts waits in the socket's queue instead of being refused.
int open_tftp_port(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(69);
    if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "vx_emulator: flash: cannot bind %s:69: %s\n", address.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// True while the bootloader's tftpd runs (call with the mutex held). Run
// from inetd's place, tftpd ends by itself after a quarter of an hour
// without a request; then the bootloader counts as stopped, so that the next
// bootloader command starts it again instead of leaving requests unanswered.
bool bootloader_running(FlashSide& s) {
    if (s.tftpd <= 0) return false;
    if (::waitpid(s.tftpd, nullptr, WNOHANG) != s.tftpd) return true;
    s.tftpd = -1;
    s.bootloader_port = 0;
    std::ofstream(s.folder / "requests.log", std::ios::app) << "bootloader ended by itself\n";
    return false;
}

void log_dropped(int opcode, const std::string& sender) {
    std::ofstream(side().folder / "requests.log", std::ios::app)
        << "TFTP dropped: no bootloader (opcode " << opcode << " from " << sender << ")\n";
}

void drop_tftp_while_not_in_bootloader() {
    FlashSide& s = side();
    char sink[1024];
    for (;;) {
        pollfd waiting{s.tftp_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        std::unique_lock lock(s.mutex);
        if (bootloader_running(s)) {  // the bootloader reads it now
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t n = ::recvfrom(s.tftp_fd, sink, sizeof sink, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &from_size);
        if (n < 2) continue;
        char sender[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        const int opcode = (static_cast<unsigned char>(sink[0]) << 8) | static_cast<unsigned char>(sink[1]);
        log_dropped(opcode, std::string(sender) + ":" + std::to_string(ntohs(from.sin_port)));
    }
}

// Behind a relay the bootloader listens on a loopback port of the
// controller's namespace; the relay forwards port 69 to it.
int open_loopback_port(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        std::fprintf(stderr, "vx_emulator: flash: cannot bind a loopback port: %s\n", std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return fd;
}

// Starts the bootloader: tftpd serving the controller's TFTP port (handed
// over as its standard input, the way inetd starts it).
void enter_bootloader(const std::string& how) {
    FlashSide& s = side();
    std::lock_guard lock(s.mutex);
    if (bootloader_running(s) || s.tftp_fd < 0) return;
    if (s.no_bootloader) {
        std::ofstream(s.folder / "requests.log", std::ios::app) << "bootloader start ignored (" << how << ")\n";
        return;
    }
    const fs::path files = s.folder / "files";
    fs::create_directories(files);
    ::chmod(files.c_str(), 0777);
    std::uint16_t relayed_port = 0;
    const int served_fd = s.relay ? open_loopback_port(&relayed_port) : s.tftp_fd;
    if (served_fd < 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(served_fd, 0);  // dup2 clears close-on-exec on the copy
        ::execl(TFTPD, TFTPD, "--user", "root", "--create", "--permissive", "--secure", files.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (s.relay) ::close(served_fd);
    if (pid < 0) return;
    s.tftpd = pid;
    s.bootloader_port = relayed_port;
    bootloader_entered();
    std::ofstream(s.folder / "requests.log", std::ios::app) << "bootloader started (" << how << ")\n";
}

// tftpd closes a received file when its transfer is over: that is the
// moment the board would restart on its new firmware.
void watch_received_files(fs::path files) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, files.c_str(), IN_CLOSE_WRITE) < 0) {
        std::fprintf(stderr, "vx_emulator: flash: cannot watch %s: %s\n", files.c_str(), std::strerror(errno));
        return;
    }
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) firmware_flashed();
    }
}

// Empties a folder but keeps it, so that a watch on it stays.
void empty_folder(const fs::path& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
}

}  // namespace

void init_flash_side(const Json& controller, const std::string& config_path) {
    FlashSide& s = side();
    if (!controller.contains("flash")) return;
    s.active = true;
    const fs::path config(config_path);
    const std::string name = text_of(controller, "namespace", config.stem().string());
    s.folder = fs::absolute(config).parent_path().parent_path() / "controllers" / name;
    fs::create_directories(s.folder);
    s.address = text_of(controller, "address", "127.0.0.1");
    s.generation = text_of(controller, "generation", "3.5");
    const Json web = controller.value("web", Json::object());
    s.login = text_of(web, "username", std::string(model::DEFAULT_USERNAME)) + ":" +
              text_of(web, "password", std::string(model::DEFAULT_PASSWORD));
    const Json values = web.value("values", Json::object());
    s.upgrade_enabled = s.upgrade_configured = text_of(values, "upgr", "1") != "0";
    s.enable_target = std::string(ENABLE_PREFIX) + text_of(values, "auth", "1") + "1" + text_of(values, "userpass", "0");
    const Json flash = controller.value("flash", Json::object());
    s.keep_upload = flash.value("keep_upload", true);
    s.upload_login = flash.contains("upload_password")
                         ? text_of(web, "username", std::string(model::DEFAULT_USERNAME)) + ":" +
                               text_of(flash, "upload_password", "")
                         : s.login;
    s.upload_hang = flash.value("upload_hang", false);
    s.no_bootloader = flash.value("no_bootloader", false);
    s.enable_status = flash.value("enable_status", 200);
    if (flash.contains("tftp_relay"))
        s.relay = TftpRelaySettings{s.address,
                                    std::chrono::milliseconds(flash["tftp_relay"].value("delay_ms", 0)), s.folder,
                                    flash["tftp_relay"].value("drop_every", 0),
                                    [](const std::string& line) { log_event(line); }};
    init_after_flash(controller);
    if (takes_http_upload()) return;
    fs::create_directories(s.folder / "files");
    ::chmod((s.folder / "files").c_str(), 0777);
    std::thread(watch_received_files, s.folder / "files").detach();
    s.tftp_fd = open_tftp_port(s.address);
    if (s.tftp_fd < 0) return;
    if (s.relay) {
        // Runs as long as the process: the emulator ends by leaving main.
        static const std::atomic<bool> never{false};
        std::thread([&s] { run_tftp_relay(*s.relay, s.tftp_fd, s.bootloader_port, log_dropped, never); }).detach();
    } else {
        std::thread(drop_tftp_while_not_in_bootloader).detach();
    }
}

void stop_flash_side() {
    FlashSide& s = side();
    std::lock_guard lock(s.mutex);
    if (s.tftpd > 0) {
        ::kill(s.tftpd, SIGTERM);
        ::waitpid(s.tftpd, nullptr, 0);
        s.tftpd = -1;
        s.bootloader_port = 0;
    }
}

void log_event(std::string_view line) {
    FlashSide& s = side();
    if (s.folder.empty()) return;
    std::lock_guard lock(s.mutex);
    std::ofstream(s.folder / "requests.log", std::ios::app) << line << '\n';
}

void handle_other_datagram(std::string_view payload, const std::string& sender) {
    if (!side().active) return;
    const auto& trigger = model::VX_UDP_BOOTLOADER_MSG;
    const bool is_trigger = payload.size() == trigger.size() &&
                            std::equal(payload.begin(), payload.end(), trigger.begin(),
                                       [](char a, std::byte b) { return static_cast<std::byte>(a) == b; });
    log_event(std::string(is_trigger ? "UDP trigger" : "UDP other") + " from " + sender + " (" +
              std::to_string(payload.size()) + " bytes)");
    if (is_trigger && !takes_http_upload()) enter_bootloader("udp");
}

void log_request(const HttpRequest& request) {
    if (!side().active) return;
    log_event("HTTP " + request.method + " " + request.target +
              (request.streamed ? " (" + std::to_string(request.streamed) + " bytes)" : ""));
}

bool is_power_cycle(const HttpRequest& request) { return request.target == POWER_CYCLE_TARGET; }

std::optional<HttpReply> answer_without_login(const HttpRequest& request) {
    if (!side().active) return std::nullopt;
    if (request.target == POWER_CYCLE_TARGET) {
        stop_flash_side();
        FlashSide& s = side();
        std::lock_guard lock(s.mutex);
        s.upgrade_enabled = s.upgrade_configured;
        std::error_code ignored;
        empty_folder(s.folder / "files");
        fs::remove(s.folder / "upload.bin", ignored);
        reset_after_flash();
        std::ofstream(s.folder / "requests.log", std::ios::trunc);
        return ok_page();
    }
    if (takes_http_upload() && request.method == "GET" && request.target == RESTART_TARGET) {
        log_event("restart");
        firmware_flashed();
        return ok_page();
    }
    return std::nullopt;
}

std::optional<HttpReply> answer_flash_request(const HttpRequest& request) {
    FlashSide& s = side();
    if (!s.active) return std::nullopt;
    if (takes_http_upload()) {
        if (request.path() != UPLOAD_PATH || (request.method != "POST" && request.method != "PUT"))
            return std::nullopt;
        if (!logged_in(request, s.upload_login)) {
            log_event("upload refused: login");
            HttpReply refused{401, "text/html", "<html><body>401</body></html>\n", {}, false};
            refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"VX\"");
            return refused;
        }
        log_event("upload " + std::to_string(request.streamed) + " bytes");
        if (s.upload_hang) {
            HttpReply silence;
            silence.hang = true;
            return silence;
        }
        return HttpReply{200, "application/json", "{\"status\": \"ok\"}", {}, false};
    }
    if (request.target == s.enable_target && s.enable_status != 200) {
        log_event("upgrade enabling failed");
        return HttpReply{s.enable_status, "text/html", "<html><body>failed</body></html>\n", {}, false};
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
    if (!side().active) return {};
    if (!takes_http_upload() || head.path() != UPLOAD_PATH) return {};
    if (!logged_in(head, side().upload_login) || !side().keep_upload) return [](std::string_view) {};
    auto file = std::make_shared<std::ofstream>(side().folder / "upload.bin", std::ios::binary | std::ios::trunc);
    return [file](std::string_view piece) { file->write(piece.data(), static_cast<std::streamsize>(piece.size())); };
}

}  // namespace vx::emulator
