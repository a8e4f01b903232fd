#include "cli/json_flash_sink.hpp"

#include "device/tftp/log.hpp"

namespace vx::cli {

JsonLinesSink::JsonLinesSink(FlashEventWriter& events) : events_(events) {
    // As on the console: the TFTP client's log passes critical messages only.
    tftp::client_log().set_threshold(tftp::LogLevel::critical);
}

void JsonLinesSink::put(const flash::ProgressMessage& msg) {
    if (!msg.msg) return;  // bar settings alone: nothing a script needs
    const auto done = msg.progress ? msg.progress->value : std::nullopt;
    if (!done) {
        events_.message(*msg.msg, msg.level ? std::optional<std::string_view>(*msg.level) : std::nullopt);
        return;
    }
    const bool tftp = values_ && values_->packets;
    const std::int64_t total = !values_ ? 0 : tftp ? *values_->packets : values_->size.value_or(0);
    events_.progress(*done, total, tftp ? "packets" : "bytes");
}

}  // namespace vx::cli
