#include "lab_support.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <fstream>

extern char** environ;

namespace vx::lab {

std::string prefix() {
    const char* value = std::getenv("VX_LAB_PREFIX");
    return value && *value ? value : "vxl";
}

std::string namespace_name(std::string_view name) { return prefix() + "-" + std::string(name); }

std::optional<std::string> skip_reason() {
    if (::geteuid() != 0) return "skipped: the lab needs root";
    return std::nullopt;
}

nlohmann::json layout() {
    // lab.sh keeps a copy of the layout it built beside its pid files.
    const std::string path = std::string(VX_BINARY_DIR) + "/lab-" + prefix() + "/layout.json";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "the lab is not up (no " << path << "): run tests/lab/lab.sh up " << VX_BINARY_DIR;
        return nullptr;
    }
    return nlohmann::json::parse(in);
}

nlohmann::json controller(std::string_view name) {
    auto lab = layout();
    if (lab.is_object())
        for (const auto& entry : lab["controllers"])
            if (entry.value("namespace", "") == name) return entry;
    ADD_FAILURE() << "the lab has no controller in namespace " << name;
    return nullptr;
}

namespace {

class pipe_pair {
public:
    pipe_pair() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    }
    ~pipe_pair() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_one(fds_[0]); }
    void close_write() { close_one(fds_[1]); }

private:
    static void close_one(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::array<int, 2> fds_{-1, -1};
};

}  // namespace

command_result run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    command_result result;
    pipe_pair out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.close_write();
    err.close_write();
    if (spawned != 0) {
        result.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> watched{{{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    char buffer[8192];
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                watched[i].fd = -1;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

command_result run_in(std::string_view name, std::vector<std::string> argv, std::chrono::milliseconds limit) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespace_name(name)});
    return run(argv, limit);
}

command_result run_on_host(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    return run_in("host", std::move(argv), limit);
}

std::string vxtools() { return VX_BINARY_DIR "/vxtools"; }

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace vx::lab
