/*
 * Sends progress messages either onto Q_OUT or straight to stdout, depending on
 * TMP_STORE.use_queue, which counts as queue mode until setup_queue sets it. In console mode,
 * single-line messages end with a carriage return and are flushed at most every 40 ms, timed
 * through last_flush. Full lines and flush_console flush at once and reset that time.
 */
#include "device/progress.hpp"

#include <chrono>
#include <cstdio>

#include "device/tftp_log.hpp"

namespace vx {

spsc_queue<progress_message> Q_OUT;
cancel_flag STOP_FLASH;
tmp_store TMP_STORE;

namespace {

using console_clock = std::chrono::steady_clock;

// How long single-line text may sit in stdout's buffer before it is pushed.
constexpr auto kSinglelineFlushInterval = std::chrono::milliseconds(40);

console_clock::time_point last_flush;  // flash thread only, like TMP_STORE

}  // namespace

void setup_queue(bool value) {
    TMP_STORE.use_queue = value;
    tftp::client_log().set_threshold(tftp::log_level::critical);
}

void print_msg(const progress_message& msg) {
    if (TMP_STORE.use_queue.value_or(true)) {
        Q_OUT.put(msg);
        return;
    }
    // In console mode a message without text prints nothing; in queue mode it is still queued.
    if (!msg.msg) return;
    const std::string& text = *msg.msg;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (msg.singleline.value_or(false)) {
        std::fputc('\r', stdout);
        const auto now = console_clock::now();
        if (now - last_flush >= kSinglelineFlushInterval) {
            std::fflush(stdout);
            last_flush = now;
        }
    } else {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        last_flush = console_clock::now();
    }
}

void flush_console() {
    std::fflush(stdout);
    last_flush = console_clock::now();
}

}  // namespace vx
