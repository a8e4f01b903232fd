// One flash job: everything that happens to one controller, from its
// address to one complete outcome.
//
// The job resolves a host name once, identifies the controller before the
// flash when it is one of a fleet (the skip rule, the choice of its
// firmware and the flash itself use that one identification), runs the
// flash procedure (flash.hpp) with the firmware chosen for it, confirms
// the new version when asked, and ends with a FlashOutcome whose kind says
// why it failed. A failure of the controller, the network or the file never
// leaves the job as an exception; the job's events go to its context's
// receiver. The command line's single flash, its fleet run and both flash
// forms of the window run this same job.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "device/flash/context.hpp"
#include "device/flash/controller_address.hpp"
#include "device/flash/options.hpp"
#include "device/flash/outcome.hpp"

namespace vx::firmware {
struct FirmwareFile;
}

namespace vx::flash {

// The flash procedure as the job calls it; tests stand in for it.
using FlashCall = std::function<flash_result(FlashContext& context, std::string_view firmware,
                                             std::string_view web_address, std::string_view username,
                                             std::string_view password)>;

struct JobSeam {
    FlashCall flash;
    // Time between two identifications while waiting for a controller to
    // come back after its flash.
    std::chrono::duration<double> verify_interval{1.0};
};

// The real flash procedure, one identification a second while confirming.
JobSeam standard_job_seam();

class FlashJob {
public:
    // `context` carries the job's events, stop request and environment; it
    // must outlive the job.
    FlashJob(FlashContext& context, const FlashOptions& options, Target target,
             JobSeam seam = standard_job_seam());

    // Runs the job once, on the calling thread.
    FlashOutcome run();

private:
    void flash_and_confirm(FlashOutcome& outcome);
    Identification identify_now();
    // Identification before the flash; false when the controller is to be
    // left alone.
    bool identify_first(FlashOutcome& outcome);
    // The chooser's file for the identified controller into `firmware`;
    // false when the job ends here (skipped, or no file for it).
    bool choose_firmware(FlashOutcome& outcome, firmware::FirmwareFile& firmware);
    // A dry run's end: what the controller would get.
    void would_flash(FlashOutcome& outcome, const firmware::FirmwareFile& firmware);
    void confirm(FlashOutcome& outcome);
    std::optional<model::device_info> identify_quietly();

    FlashContext& context_;
    const FlashOptions& options_;
    Target target_;
    JobSeam seam_;
};

// The outcome of a controller the run never started (an interrupt came first).
FlashOutcome not_started_outcome(const Target& target);

// The failure kind of a failure the flash raised.
FailureKind kind_of(const std::exception_ptr& failure);

}  // namespace vx::flash
