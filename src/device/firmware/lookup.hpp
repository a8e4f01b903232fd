// The newest firmware of a tag as a release record, every failure turned
// into a text: the command line's lookup, and the one behind --latest.
#pragma once

#include <optional>
#include <string>

#include "device/firmware/latest.hpp"
#include "device/firmware/release.hpp"

namespace vx::firmware {

struct ReleaseLookup {
    std::optional<FirmwareRelease> release;
    // The server refused (status 400): it publishes nothing for this tag.
    bool unpublished = false;
    // Why there is no release: the refusal's reason, the request's failure,
    // or what was wrong with the reply.
    std::string failure;
};

ReleaseLookup look_up_release(const std::string& fw_tag, const LatestFirmwareSettings& settings);

}  // namespace vx::firmware
