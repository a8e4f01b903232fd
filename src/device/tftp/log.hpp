// The TFTP client's log channel: a threshold and a sink.
//
// The program keeps no log of its own; this channel only carries what the
// TFTP side has to say (each error packet received, debug traces). The
// console front end restricts it to critical messages so that its progress
// line stays clean.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace vx::tftp {

enum class log_level { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

std::string_view level_name(log_level level);

class log_channel {
public:
    using sink = std::function<void(log_level, std::string_view)>;

    void set_threshold(log_level level) { threshold_.store(level, std::memory_order_relaxed); }
    log_level threshold() const { return threshold_.load(std::memory_order_relaxed); }
    bool enabled(log_level level) const { return level >= threshold(); }

    // Replaces where lines go (standard error by default). Set it before any
    // transfer runs; it is not guarded against concurrent writers.
    void set_sink(sink s);

    void write(log_level level, std::string_view line) const;

private:
    std::atomic<log_level> threshold_{log_level::warning};
    sink sink_;
};

// The one channel of the process.
log_channel& client_log();

// Renders bytes received from a peer for a log line: printable ASCII as is,
// everything else as \xNN, so a device cannot write control sequences to
// the user's terminal.
std::string printable(std::string_view raw);

}  // namespace vx::tftp
