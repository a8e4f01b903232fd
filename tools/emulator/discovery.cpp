#include "discovery.hpp"

namespace vx::emulator {

// No discovery answers yet.
void serve_discovery(const nlohmann::json&, const std::atomic<bool>&) {}

}  // namespace vx::emulator
