// Identification of a controller over its web interface.
#pragma once

#include <optional>
#include <string_view>

#include "common/cancel_token.hpp"
#include "device/model/defaults.hpp"
#include "device/model/device_info.hpp"

namespace vx::web {

// Asks the controller for its versions the way each generation tells them
// (the 2.x status page, the 3.x status page, the 4.0 JSON read-out), first
// answer wins. None when no page could be read. A reply that can be read but
// lacks a version, or a status other than 401/404/500 in the 400s and 500s,
// is raised (MissingKeyError, HttpStatusError). An interrupt request on
// `stop` ends it at once with InterruptedError.
std::optional<model::device_info> read_version(std::string_view ip_address,
                                               std::string_view username = model::DEFAULT_USERNAME,
                                               std::string_view password = model::DEFAULT_PASSWORD,
                                               const CancelToken* stop = nullptr);

// read_version for a caller that must say why nothing could be read: raises
// the TaskError of the most telling try (the first that failed for another
// reason than a page the generation does not have) instead of returning none.
model::device_info identify_device(std::string_view ip_address,
                                   std::string_view username = model::DEFAULT_USERNAME,
                                   std::string_view password = model::DEFAULT_PASSWORD,
                                   const CancelToken* stop = nullptr);

}  // namespace vx::web
