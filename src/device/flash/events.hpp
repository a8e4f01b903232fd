// What a flash reports while it runs: the step it has reached, how far its
// transfer is, and the messages it has for people.
//
// The flash only says what happened; how a console line, a JSON event or
// the window's progress bar shows it is decided by whoever receives the
// events (the command line's and the window's views).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::flash {

// The steps of a flash, in the order they can happen.
enum class Stage {
    identifying,          // asking the controller what it is
    starting_bootloader,  // the web command or the UDP trigger
    uploading,            // the TFTP transfer or the HTTP upload
    restarting,           // the HTTP upload's save-and-restart request
    confirming,           // waiting for the controller to come back on its new firmware
};

// What a transfer counts: TFTP data packets, or bytes of an HTTP upload.
enum class Unit { packets, bytes };

struct StageReached {
    Stage stage;
    bool operator==(const StageReached&) const = default;
};

// A message for people; the level is "ERROR" or none.
struct Notice {
    std::string text;
    std::optional<std::string> level;
    bool operator==(const Notice&) const = default;
};

// The transfer has begun (for TFTP: its first data packet went out): from
// here on it counts up to `total`. Sent again when an attempt starts over.
struct TransferStarted {
    std::int64_t total = 0;
    Unit unit = Unit::packets;
    bool operator==(const TransferStarted&) const = default;
};

// How far the transfer is: `done` of `total` (a packet's place in the file,
// or the bytes counted so far). A packet sent again is reported again.
struct TransferProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    Unit unit = Unit::packets;
    bool operator==(const TransferProgress&) const = default;
};

using FlashEvent = std::variant<StageReached, Notice, TransferStarted, TransferProgress>;

// Receives one flash's events, in order, on the flash's own thread.
class FlashEvents {
public:
    virtual ~FlashEvents() = default;
    virtual void on_event(const FlashEvent& event) = 0;
};

// "packets" or "bytes", as scripts read it.
std::string_view unit_name(Unit unit);
// "identifying", "starting bootloader", ...
std::string_view stage_name(Stage stage);

// The text people read for a transfer's progress: "Packet 2/3" for TFTP,
// "Uploaded 16/20 kB (81.9 %)" for the HTTP upload.
std::string progress_text(const TransferProgress& progress);
std::string packet_text(std::int64_t block, std::int64_t packets);
std::string upload_progress_text(std::int64_t uploaded, std::int64_t size);

}  // namespace vx::flash
