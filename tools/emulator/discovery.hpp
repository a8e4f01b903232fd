// The emulated controller's answer to the discovery broadcast.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>

namespace vx::emulator {

// Answers discovery queries until `stop` is set. Blocks; the caller runs it
// on a thread of its own. `controller` is the controller's whole description.
void serve_discovery(const nlohmann::json& controller, const std::atomic<bool>& stop);

}  // namespace vx::emulator
