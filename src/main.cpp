// Any argument, even an empty one, means the command line; none opens the
// window. The command line never loads the GUI toolkit: the window is a
// module loaded only when it is wanted.
#include "cli/cli.hpp"
#include "common/app.hpp"
#include "device/tftp/log.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string_view>

#ifdef VX_HAVE_GUI
#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <string>

namespace {

constexpr const char* GUI_ENTRY = "vxtools_gui_main";
// Where an installed copy keeps its module, relative to the program's folder
// (the build system derives it from the install layout).
constexpr const char* GUI_MODULE_INSTALLED_DIR = VX_GUI_MODULE_INSTALLED_DIR;

namespace fs = std::filesystem;

fs::path program_dir(const char* argv0) {
    std::error_code error;
    const auto program = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::absolute(argv0, error) : program).parent_path();
}

// Beside the program first (a build tree or a copied pair), then the library
// folder of an installation under any prefix.
std::array<fs::path, 2> module_dirs(const fs::path& program) {
    return {program, (program / GUI_MODULE_INSTALLED_DIR).lexically_normal()};
}

int cannot_open(const std::string& why) {
    std::fprintf(stderr, "Error: cannot open the window: %s\n", why.c_str());
    return 1;
}

int run_window(int argc, char** argv) {
    const auto dirs = module_dirs(program_dir(argv[0]));
    for (const auto& dir : dirs) {
        const auto module = dir / vx::GUI_MODULE_FILE;
        std::error_code error;
        if (!fs::is_regular_file(module, error)) continue;
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return cannot_open(::dlerror());
        using Entry = int (*)(int, char**);
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, GUI_ENTRY));
        if (!entry) return cannot_open(::dlerror());
        return entry(argc, argv);  // the module stays loaded until the process ends
    }
    return cannot_open(std::string(vx::GUI_MODULE_FILE) + " is neither in " + dirs[0].string() + " nor in " +
                       dirs[1].string());
}

}  // namespace
#endif

namespace {

// The TFTP side's log lines go to standard error, after whatever progress
// text still waits in standard output.
void log_to_standard_error(vx::tftp::LogLevel level, std::string_view line) {
    std::fflush(stdout);
    const std::string_view name = vx::tftp::level_name(level);
    std::fprintf(stderr, "tftp %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(line.size()), line.data());
}

// The program holds controller passwords in memory: a crash must not leave
// them in a core file. No core file is written for a process that is not
// dumpable, not even through a core handler program; the zero limit covers
// systems that dump such processes anyway (for root). A program started
// from here (the browser) is dumpable again, as starting a program resets
// the mark, but keeps the zero limit unless it raises it.
void forbid_core_dumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
}

}  // namespace

int main(int argc, char** argv) {
    forbid_core_dumps();
    vx::tftp::client_log().set_sink(log_to_standard_error);
    if (argc > 1) return vx::cli::run(argc, argv);
#ifdef VX_HAVE_GUI
    return run_window(argc, argv);
#else
    std::puts("This build has no window; run 'vxtools --help' for the command line.");
    return 0;
#endif
}
