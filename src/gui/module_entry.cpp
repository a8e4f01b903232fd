// The entry of the window module that main loads when the program is
// started without arguments.
#include "gui/run_gui.hpp"

extern "C" __attribute__((visibility("default"))) int vxtools_gui_main(int argc, char** argv) {
    return vx::gui::run(argc, argv);
}
