#pragma once

namespace vx::gui {

// Opens the window and runs the event loop until it is closed.
int run(int argc, char** argv);

}  // namespace vx::gui
