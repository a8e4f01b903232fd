/*
 * Writes the text of each progress message to a C stream: single-line text ends with a carriage
 * return and is flushed at most every 40 ms, while full lines and flush() push output at once.
 */
#include "device/flash/progress.hpp"

#include "device/tftp/log.hpp"

namespace vx::flash {

namespace {

// How long single-line text may sit in the stream's buffer before it is pushed.
constexpr auto SINGLELINE_FLUSH_INTERVAL = std::chrono::milliseconds(40);

}  // namespace

ConsoleSink::ConsoleSink(std::FILE* out) : out_(out) {
    tftp::client_log().set_threshold(tftp::LogLevel::critical);
}

void ConsoleSink::put(const ProgressMessage& msg) {
    if (!msg.msg) return;
    const std::string& text = *msg.msg;
    std::fwrite(text.data(), 1, text.size(), out_);
    if (msg.singleline.value_or(false)) {
        std::fputc('\r', out_);
        const auto now = Clock::now();
        // last_flush_ starts at the clock's epoch, so the first single-line message is flushed at
        // once.
        if (now - last_flush_ >= SINGLELINE_FLUSH_INTERVAL) {
            std::fflush(out_);
            last_flush_ = now;
        }
    } else {
        std::fputc('\n', out_);
        std::fflush(out_);
        last_flush_ = Clock::now();
    }
}

void ConsoleSink::flush() {
    std::fflush(out_);
    last_flush_ = Clock::now();
}

}  // namespace vx::flash
