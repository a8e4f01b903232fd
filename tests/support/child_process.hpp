// The one way tests and benchmarks start other programs: without a shell,
// owned by an object that ends them (SIGTERM, then waits) when it goes.
//
//   ChildProcess server({program, "--config", path});
//   server.wait_until([&] { return fs::exists(ready); }, "the server to start");
//
// Waiting for a child to get ready is a wait for a condition, never a
// measured time: the limit only stops a test that would otherwise hang, so
// it is generous, and a child that ends while being waited for fails at once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vx::testing {

// How long a child may take to get ready before the test gives up on it.
inline constexpr std::chrono::seconds CHILD_START_LIMIT{60};

// How a child's standard streams are set up; by default it inherits them.
struct ChildStreams {
    std::optional<std::string> stdin_file;   // opened for reading
    std::optional<int> stdout_fd, stderr_fd;  // duplicated onto 1 and 2
};

class ChildProcess {
public:
    // Starts argv[0], found on PATH when it has no slash.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildStreams& streams = {}) {
        if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (streams.stdin_file)
            posix_spawn_file_actions_addopen(&actions, 0, streams.stdin_file->c_str(), O_RDONLY, 0);
        if (streams.stdout_fd) posix_spawn_file_actions_adddup2(&actions, *streams.stdout_fd, 1);
        if (streams.stderr_fd) posix_spawn_file_actions_adddup2(&actions, *streams.stderr_fd, 2);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
        name_ = argv[0];
    }
    ~ChildProcess() { terminate(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // True while the child runs; once it has ended, its status is kept.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        ended(status);
        return false;
    }

    // Waits until `ready` holds. Throws when the child ends first or when
    // the limit passes; `what` names the wait in the message.
    void wait_until(const std::function<bool()>& ready, const std::string& what,
                    std::chrono::seconds limit = CHILD_START_LIMIT) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (!running()) throw std::runtime_error(name_ + " ended while waiting for " + what);
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(name_ + ": gave up waiting for " + what);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Ends the child (SIGTERM) and waits for it; its exit status, 128 plus
    // the signal number when a signal ended it.
    int terminate() { return stop(SIGTERM); }
    // Waits for the child to end by itself.
    int wait() { return stop(0); }
    // Ends the child at once (SIGKILL).
    int kill() { return stop(SIGKILL); }

private:
    int stop(int signal) {
        if (pid_ > 0) {
            if (signal != 0) ::kill(pid_, signal);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended(status);
        }
        return status_;
    }
    void ended(int status) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }

    std::string name_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// What a program run to its end did.
struct ChildResult {
    int status = -1;         // exit status; 128 + signal number when killed
    bool timed_out = false;  // killed because it ran past its time
    std::string out;
    std::string err;
};

// Runs `argv` with `input` (a file) as its standard input, collects its
// output and waits for its end, killing it after `limit`.
inline ChildResult run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              const std::string& input = "/dev/null") {
    struct Pipe {
        std::array<int, 2> fd{-1, -1};
        Pipe() {
            if (::pipe2(fd.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        }
        ~Pipe() {
            close(0);
            close(1);
        }
        void close(int end) {
            if (fd[end] >= 0) ::close(fd[end]);
            fd[end] = -1;
        }
    };
    ChildResult result;
    Pipe out, err;
    std::optional<ChildProcess> child;
    try {
        child.emplace(argv, ChildStreams{input, out.fd[1], err.fd[1]});
    } catch (const std::runtime_error& e) {
        result.err = e.what();
        return result;
    }
    out.close(1);
    err.close(1);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> watched{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    char buffer[8192];
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            child->kill();
            break;
        }
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                watched[i].fd = -1;
        }
    }
    result.status = child->wait();
    return result;
}

}  // namespace vx::testing
