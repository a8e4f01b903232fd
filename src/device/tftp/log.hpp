// The TFTP client's log channel: a threshold and a sink.
//
// The program keeps no log of its own; this channel only carries what the
// TFTP side has to say (each error packet received, debug traces). Where
// the lines go is the program's choice (standard error, set up at start);
// the command line's flash restricts the channel to critical messages so
// that its progress line stays clean.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace vx::tftp {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

std::string_view level_name(LogLevel level);

class LogChannel {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    void set_threshold(LogLevel level) { threshold_.store(level, std::memory_order_relaxed); }
    LogLevel threshold() const { return threshold_.load(std::memory_order_relaxed); }
    bool enabled(LogLevel level) const { return level >= threshold(); }

    // Replaces where lines go (nowhere until one is set). Set it before any
    // transfer runs; it is not guarded against concurrent writers.
    void set_sink(Sink s);

    void write(LogLevel level, std::string_view line) const;

private:
    std::atomic<LogLevel> threshold_{LogLevel::warning};
    Sink sink_;
};

// The one channel of the process.
LogChannel& client_log();

// Renders bytes received from a peer for a log line: printable ASCII as is,
// everything else as \xNN, so a device cannot write control sequences to
// the user's terminal.
std::string printable(std::string_view raw);

}  // namespace vx::tftp
