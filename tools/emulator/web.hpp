// The emulated controller's web side.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>

namespace vx::emulator {

// Serves the controller's web pages until `stop` is set. Blocks; the caller
// runs it on a thread of its own. `controller` is the controller's whole
// description; the web side reads what it needs from it.
void serve_web(const nlohmann::json& controller, const std::atomic<bool>& stop);

}  // namespace vx::emulator
