// The progress sink of `flash --json`: each message of the flash becomes a
// JSON Lines event instead of console text.
#pragma once

#include "cli/flash_events.hpp"
#include "device/flash/context.hpp"
#include "device/flash/progress.hpp"

namespace vx::cli {

class JsonLinesSink final : public flash::ProgressSink {
public:
    explicit JsonLinesSink(FlashEventWriter& events);

    // The values of the flash whose messages arrive here: they tell packets
    // (TFTP) from bytes (HTTP upload) and the total of each.
    void watch(const flash::FlashValues& values) { values_ = &values; }

    // A text is a "message" event; a text that carries a progress value
    // ("Packet 3/10", "Uploaded 20/195 kB") is a "progress" event instead.
    void put(const flash::ProgressMessage& msg) override;

private:
    FlashEventWriter& events_;
    const flash::FlashValues* values_ = nullptr;
};

}  // namespace vx::cli
