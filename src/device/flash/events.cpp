/*
 * Turns flash event values into the text people and scripts read: fixed names for units and
 * stages, and progress lines for TFTP packets and HTTP bytes. progress_text picks the packet or
 * the byte form by the progress's unit.
 */
#include "device/flash/events.hpp"

#include <cstdio>

namespace vx::flash {

std::string_view unit_name(Unit unit) { return unit == Unit::packets ? "packets" : "bytes"; }

std::string_view stage_name(Stage stage) {
    switch (stage) {
        case Stage::identifying: return "identifying";
        case Stage::starting_bootloader: return "starting bootloader";
        case Stage::uploading: return "uploading";
        case Stage::restarting: return "restarting";
        case Stage::confirming: return "confirming";
    }
    // Reached only for a value outside the listed stages.
    return "?";
}

std::string packet_text(std::int64_t block, std::int64_t packets) {
    return "Packet " + std::to_string(block) + "/" + std::to_string(packets);
}

std::string upload_progress_text(std::int64_t uploaded, std::int64_t size) {
    // An empty file is all sent at once.
    const double percent = size > 0 ? static_cast<double>(uploaded) / static_cast<double>(size) * 100.0 : 100.0;
    // snprintf stops at the buffer's end and never writes past it.
    char text[96];
    std::snprintf(text, sizeof text, "Uploaded %.0f/%.0f kB (%.1f %%)", static_cast<double>(uploaded) / 1024.0,
                  static_cast<double>(size) / 1024.0, percent);
    return text;
}

std::string progress_text(const TransferProgress& progress) {
    return progress.unit == Unit::packets ? packet_text(progress.done, progress.total)
                                          : upload_progress_text(progress.done, progress.total);
}

}  // namespace vx::flash
