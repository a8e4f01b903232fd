// Any argument, even an empty one, means the command line; none opens the
// window. The command line never creates a Qt application object.
#include "cli/cli.hpp"

#ifdef VX_HAVE_GUI
#include "gui/run_gui.hpp"
#endif

#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 1) return vx::cli::run(argc, argv);
#ifdef VX_HAVE_GUI
    return vx::gui::run(argc, argv);
#else
    std::puts("This build has no window; run 'vxtools --help' for the command line.");
    return 0;
#endif
}
