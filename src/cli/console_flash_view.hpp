// The single flash on the console, as it has always looked: each message on
// a line of its own, the TFTP packets on one line that overwrites itself
// ("Packet 3/10" ending in a carriage return), the HTTP upload's byte count
// a line per read.
#pragma once

#include <chrono>
#include <cstdio>

#include "device/fleet/fleet_run.hpp"

namespace vx::cli {

class ConsoleFlashView final : public fleet::RunObserver {
public:
    explicit ConsoleFlashView(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
    void event(const flash::Target& target, const flash::FlashEvent& event) override;
    // Pushes out whatever the overwritten line still holds.
    void finished(const flash::FlashOutcome& outcome) override;
    // One warning line on `err`.
    void history_not_written(const history::Fault& fault) override;

private:
    using Clock = std::chrono::steady_clock;
    void write_line(const std::string& text, bool overwritable);

    std::FILE* out_;
    std::FILE* err_;
    Clock::time_point last_flush_{};
};

}  // namespace vx::cli
