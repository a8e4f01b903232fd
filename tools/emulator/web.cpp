#include "web.hpp"

namespace vx::emulator {

// No web pages yet.
void serve_web(const nlohmann::json&, const std::atomic<bool>&) {}

}  // namespace vx::emulator
