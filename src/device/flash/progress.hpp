// What a running flash reports, and where it goes.
//
// Every step of a flash reports through the ProgressSink of its own context
// (flash_context.hpp): the command line prints to the console, the window
// queues the messages for its UI thread. Nothing here is shared between two
// flashes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "device/flash/spsc_queue.hpp"

namespace vx::flash {

// Settings for the window's progress bar; every member optional.
struct ProgressSettings {
    std::optional<std::string> mode;  // only "determinate" is ever sent
    std::optional<std::int64_t> maximum;
    std::optional<std::int64_t> value;
    bool operator==(const ProgressSettings&) const = default;
};

// One progress message. Absent members are simply not set.
struct ProgressMessage {
    std::optional<std::string> msg;
    std::optional<std::string> level;  // "ERROR" or absent
    std::optional<ProgressSettings> progress;
    std::optional<bool> singleline;  // console: end with '\r', not '\n'
    bool operator==(const ProgressMessage&) const = default;
};

// Receives one flash's messages, in order, on the flash's own thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void put(const ProgressMessage& msg) = 0;
    // The upload is over: output held back for speed must show now.
    virtual void flush() {}
};

// Prints the text of each message: single-line messages end with a
// carriage return so the next text overwrites them; "level" and "progress"
// print nothing. Single-line text is pushed out at most every few tens of
// milliseconds, so a fast upload does not spend its time on the terminal;
// anything written to the same stream afterwards still comes after it.
class ConsoleSink final : public ProgressSink {
public:
    // Also restricts the TFTP client's log channel to critical messages, so
    // that the progress line stays clean.
    explicit ConsoleSink(std::FILE* out = stdout);

    void put(const ProgressMessage& msg) override;
    void flush() override;

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    Clock::time_point last_flush_{};
};

// Holds messages for another thread (the window's UI thread) to take:
// one producer (the flash), one consumer; putting never blocks.
class QueueSink final : public ProgressSink {
public:
    void put(const ProgressMessage& msg) override { queue_.put(msg); }

    // Consumer side.
    std::optional<ProgressMessage> take() { return queue_.take(); }
    bool empty() const { return queue_.empty(); }

private:
    SpscQueue<ProgressMessage> queue_;
};

}  // namespace vx::flash
