// The real program on a pseudo-terminal, as a user at a terminal runs it:
// --password-stdin asks without showing what is typed and puts the terminal
// back however it ends, and a crash leaves no core file behind. The test
// waits for the prompt, so it knows the program is reading the password.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/exit_status.hpp"
#include "support/child_process.hpp"
#include "support/firmware_server.hpp"
#include "support/loopback.hpp"

namespace {

namespace fs = std::filesystem;
using vx::testing::ChildProcess;

// A pseudo-terminal: the test holds both sides, the program gets the
// terminal side as its standard streams.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        path_ = ::ptsname(master_);
        // Held open by the test, so that the terminal's settings outlive the
        // program and can be read after it.
        terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0) throw std::runtime_error("cannot open " + path_);
    }
    ~Terminal() {
        ::close(terminal_);
        ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    vx::testing::ChildStreams streams() const { return {path_, terminal_, terminal_}; }

    // Everything the terminal shows until `text` has shown; fails the test
    // when it does not within a generous limit.
    std::string read_until(const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the terminal never showed \"" << text << "\"; it showed: " << shown_;
                break;
            }
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) shown_.append(chunk, static_cast<std::size_t>(n));
        }
        return shown_;
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    bool echoes() const {
        termios settings{};
        ::tcgetattr(terminal_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
    std::string shown_;
};

// `vxtools identify` with the password typed on the terminal, against an
// address where nothing listens (refused at once), run in `folder` with core
// files allowed.
std::vector<std::string> identify_on_terminal(const fs::path& folder) {
    return {"sh",
            "-c",
            "cd \"$0\" && ulimit -c unlimited && exec \"$@\"",
            folder.string(),
            VX_BINARY_DIR "/vxtools",
            "identify",
            "-i",
            "127.0.0.1:" + std::to_string(vx::testing::free_port()),
            "--password-stdin"};
}

bool holds_a_core_file(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("core")) return true;
    return false;
}

TEST(PasswordOnATerminal, AskedWithoutShowingWhatIsTyped) {
    vx::testing::TempDir folder("terminal");
    Terminal terminal;
    ChildProcess program(identify_on_terminal(folder.path()), terminal.streams());
    terminal.read_until("Password: ");
    EXPECT_FALSE(terminal.echoes());
    terminal.type("Typed-Secret-7\n");
    const std::string shown = terminal.read_until("Not identified");
    EXPECT_EQ(program.wait(), vx::cli::EXIT_FAILED);
    EXPECT_EQ(shown.find("Typed-Secret-7"), std::string::npos) << shown;
    EXPECT_TRUE(terminal.echoes());
}

TEST(PasswordOnATerminal, TerminalPutBackWhenEndedWhileAsking) {
    struct Case {
        const char* what;
        int signal;
    };
    for (const Case c : {Case{"terminated", SIGTERM}, {"interrupted", SIGINT}, {"hung up", SIGHUP}}) {
        vx::testing::TempDir folder("terminal");
        Terminal terminal;
        ChildProcess program(identify_on_terminal(folder.path()), terminal.streams());
        terminal.read_until("Password: ");
        ::kill(program.pid(), c.signal);
        EXPECT_EQ(program.wait(), 128 + c.signal) << c.what;
        EXPECT_TRUE(terminal.echoes()) << c.what;
    }
}

// The password is in the program's memory while it asks: a crash then (a
// quit signal) must not write it into a core file, where a shell with core
// files allowed would otherwise put one.
TEST(PasswordOnATerminal, CrashWhileAskingLeavesNoCoreFile) {
    vx::testing::TempDir control_folder("core-control");
    {
        ChildProcess control({"sh", "-c", "cd \"$0\" && ulimit -c unlimited && touch ready && exec sleep 60",
                              control_folder.path().string()});
        control.wait_until([&] { return fs::exists(control_folder.path() / "ready"); }, "the control to start");
        ::kill(control.pid(), SIGQUIT);
        control.wait();
    }
    if (!holds_a_core_file(control_folder.path())) GTEST_SKIP() << "this system writes no core files into the working folder";

    vx::testing::TempDir folder("terminal-core");
    Terminal terminal;
    ChildProcess program(identify_on_terminal(folder.path()), terminal.streams());
    terminal.read_until("Password: ");
    ::kill(program.pid(), SIGQUIT);
    EXPECT_EQ(program.wait(), 128 + SIGQUIT);
    EXPECT_FALSE(holds_a_core_file(folder.path()));
    EXPECT_TRUE(terminal.echoes());
}

}  // namespace
