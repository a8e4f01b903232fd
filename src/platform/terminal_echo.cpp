#include "platform/terminal_echo.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "common/errors.hpp"
#include "platform/os_error.hpp"

namespace vx::platform {

namespace {

// The signals that end a program by default and can be caught.
constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What the signal handler needs: plain data, set before the handlers are
// installed and cleared after they are removed.
int g_fd = -1;
termios g_saved{};
std::array<struct sigaction, ENDING_SIGNALS.size()> g_previous{};

void restore_terminal() { ::tcsetattr(g_fd, TCSAFLUSH, &g_saved); }

// Puts the terminal back, then lets the signal do what it would have done.
void on_ending_signal(int signal) {
    const int saved_errno = errno;
    restore_terminal();
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i)
        if (ENDING_SIGNALS[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    ::raise(signal);  // delivered once this handler returns
    errno = saved_errno;
}

// The terminal as it was, and the signals' own handlers back.
void undo() {
    restore_terminal();
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) ::sigaction(ENDING_SIGNALS[i], &g_previous[i], nullptr);
    g_fd = -1;
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

EchoOff::EchoOff(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) throw Error(os_error_text("cannot read the terminal's settings", errno));
    g_fd = fd;
    g_saved = settings;
    struct sigaction restoring {};
    restoring.sa_handler = on_ending_signal;
    sigemptyset(&restoring.sa_mask);
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i)
        ::sigaction(ENDING_SIGNALS[i], &restoring, &g_previous[i]);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Whatever was typed ahead was typed with echo on: it is dropped.
    if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
        const int error = errno;
        undo();
        throw Error(os_error_text("cannot turn off the terminal's echo", error));
    }
}

EchoOff::~EchoOff() { undo(); }

}  // namespace vx::platform
