// Any argument, even an empty one, means the command line; none opens the
// window. The command line never loads the GUI toolkit: the window is a
// module beside the program, loaded only when it is wanted.
#include "cli/cli.hpp"

#include <cstdio>

#ifdef VX_HAVE_GUI
#include <dlfcn.h>

#include <filesystem>

namespace {

constexpr const char* GUI_MODULE = "vxtools_gui.so";
constexpr const char* GUI_ENTRY = "vxtools_gui_main";

int run_window(int argc, char** argv) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto module = (error ? std::filesystem::path(argv[0]) : program).parent_path() / GUI_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Error: cannot open the window: %s\n", ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, GUI_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "Error: cannot open the window: %s\n", ::dlerror());
        return 1;
    }
    return entry(argc, argv);  // the module stays loaded until the process ends
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc > 1) return vx::cli::run(argc, argv);
#ifdef VX_HAVE_GUI
    return run_window(argc, argv);
#else
    std::puts("This build has no window; run 'vxtools --help' for the command line.");
    return 0;
#endif
}
