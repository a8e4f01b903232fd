// What a flash run is asked to do: the firmware and login every flash
// needs, and what a run of several controllers adds (how many at a time,
// the skip rule, the confirmation afterwards, the firmware of each model).
// The command line binds its options straight into this, the window fills
// it from its forms.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/flash/rollout_options.hpp"
#include "device/model/defaults.hpp"
#include "device/tftp/options.hpp"

namespace vx::firmware {
class FirmwareChooser;
}

namespace vx::flash {

inline constexpr int MIN_JOBS = 1;
inline constexpr int MAX_JOBS = 64;
inline constexpr int DEFAULT_JOBS = 4;
inline constexpr double DEFAULT_VERIFY_TIMEOUT_S = 120.0;

struct FlashOptions {
    std::string firmware;
    std::string username{model::DEFAULT_USERNAME};
    std::string password{model::DEFAULT_PASSWORD};

    // Several controllers (or any option below): each controller is
    // identified once before its flash, and that identification serves the
    // skip rule and the flash itself. A single flash identifies the
    // controller within the flash procedure instead, as it always has.
    bool fleet = false;
    int jobs = DEFAULT_JOBS;  // controllers worked on at the same time
    // Identify again after the upload until the controller answers.
    bool verify = false;
    double verify_timeout_s = DEFAULT_VERIFY_TIMEOUT_S;
    // The version a verified controller must come back on; implies verify.
    std::optional<std::string> expect_version;
    // Controllers already on this version are left alone.
    std::optional<std::string> skip_if_version;
    RolloutOptions rollout;  // canaries first, a stop after too many failures
    // What every TFTP write request asks for (block size, window size);
    // empty: no option at all, 512-byte blocks one at a time.
    tftp::TransferOptions tftp;

    // Chooses each controller's firmware once it is identified (by its
    // firmware tag); none: `firmware` for every controller. Shared by the
    // run's jobs, which ask it from their threads.
    std::shared_ptr<firmware::FirmwareChooser> chooser;
    // Identify each controller and choose its firmware, but send nothing:
    // each outcome says what the controller would get.
    bool dry_run = false;

    bool verifies() const { return verify || expect_version.has_value(); }
    // Each controller is identified before its flash.
    bool identifies_first() const { return fleet || chooser || dry_run; }
    // The firmware depends on the controller (the chooser has a source per
    // model), or the run only tells what each would get: the summaries then
    // name each controller's firmware.
    bool names_firmware() const;
};

}  // namespace vx::flash
