// Firmware upload over HTTP, for the boards that take their firmware that
// way (hardware 4.0 and the Pelto model).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/flash/context.hpp"
#include "device/flash/result.hpp"
#include "platform/http_client.hpp"

namespace vx::flash {

// Streams the file to the controller's upload address while reporting the
// bytes sent, then asks the controller to save and restart. Every failure,
// and an upload answered with a status from 400 to 599, ends in the "ERROR"
// result; nothing is raised but InterruptedError, when the context's token
// asks for an interrupt while the upload runs. A cancel request has no effect.
// `ip_address` is the web address (a ":port" included).
flash_result update_firmware_via_http(FlashContext& context, std::string_view firmware_path,
                                      std::string_view ip_address, std::string_view username,
                                      std::string_view password);

// The upload's body reader: `read` does the file's own read; each call also
// counts the size asked for into the context's "uploaded" value (never past
// its "size") and reports it. Raises InterruptedError on an interrupt request.
http::BodyReader counting_reader(FlashContext& context, http::BodyReader read);

// Bounds on the two requests: a controller that stops answering ends the
// upload instead of holding it forever.
inline constexpr std::chrono::milliseconds UPLOAD_CONNECT_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds UPLOAD_STALL_TIMEOUT{10000};

inline constexpr std::string_view UPLOAD_PATH = "api/v1/upload_firmware/new_firmware";
inline constexpr std::string_view SAVE_AND_RESTART_PATH = "api/v1/save/?restart=1";
// The controllers expect this header, although the body is the raw file.
inline constexpr std::string_view UPLOAD_CONTENT_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";

}  // namespace vx::flash
