// The channel between a running flash and the two front ends: progress
// messages, the cancel request and the flash's scratch values.
//
// One of each object exists for the process. The flash task is the only
// producer of messages and the only reader of the scratch values; the window
// takes messages and sets/clears the cancel flag from its UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "device/spsc_queue.hpp"

namespace vx {

// Settings for the window's progress bar; every member optional.
struct progress_settings {
    std::optional<std::string> mode;  // only "determinate" is ever sent
    std::optional<std::int64_t> maximum;
    std::optional<std::int64_t> value;
    bool operator==(const progress_settings&) const = default;
};

// One progress message. Absent members are simply not set.
struct progress_message {
    std::optional<std::string> msg;
    std::optional<std::string> level;  // "ERROR" or absent
    std::optional<progress_settings> progress;
    std::optional<bool> singleline;  // console: end with '\r', not '\n'
    bool operator==(const progress_message&) const = default;
};

// The cancel request raised by the window and tested by the TFTP path.
class cancel_flag {
public:
    void set() { raised_.store(true, std::memory_order_release); }
    void clear() { raised_.store(false, std::memory_order_release); }
    bool test() const { return raised_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> raised_{false};
};

// Scratch values shared by the steps of one flash (flash thread only).
struct tmp_store {
    std::optional<bool> use_queue;      // absent counts as true
    std::optional<std::int64_t> size;   // file size in bytes
    std::optional<std::int64_t> packets;  // TFTP data packet count
    std::optional<std::int64_t> uploaded;  // bytes counted by the HTTP upload
};

extern spsc_queue<progress_message> Q_OUT;
extern cancel_flag STOP_FLASH;
extern tmp_store TMP_STORE;

// Chooses queue mode (true) or console mode (false) and restricts the TFTP
// client's log channel to critical messages either way.
void setup_queue(bool value);

// Reports one step of a flash: onto Q_OUT in queue mode, else to stdout.
void print_msg(const progress_message& msg);

// Pushes out console text that print_msg may still hold back. Single-line
// messages are flushed at most every few tens of milliseconds so a fast
// upload does not spend its time on the terminal; anything printed through
// stdout afterwards still comes after them.
void flush_console();

}  // namespace vx
