#include "gui/run_gui.hpp"

#include <cstdio>

namespace vx::gui {

int run(int, char**) {
    std::puts("The window is not built yet; run 'vxtools --help' for the command line.");
    return 0;
}

}  // namespace vx::gui
