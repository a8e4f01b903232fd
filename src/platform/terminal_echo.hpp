// A terminal's echo turned off while a secret is typed.
#pragma once

namespace vx::platform {

// True when `fd` is a terminal.
bool is_terminal(int fd);

// Turns off the echo of the terminal `fd` for as long as it lives: what the
// user types does not show. The terminal's settings are put back when it
// goes, and also when a signal that ends the program (interrupt, quit,
// hang-up, termination) arrives meanwhile; that signal then takes its
// course. One at a time per process.
class EchoOff {
public:
    // Throws vx::Error when the terminal refuses the change; nothing typed
    // is read then.
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace vx::platform
