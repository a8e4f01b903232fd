// Where the window keeps its settings file and downloaded firmware.
#pragma once

#include <QString>

namespace vx::gui {

// The directory that holds the program, or, when the program may not write
// there or is an installed copy, the user's own application-data folder, so
// that settings and downloads survive. Needs the application object.
QString BASE_DIR();
// "settings.json" in BASE_DIR.
QString CONFIG_FILE();
// "firmwares" in BASE_DIR.
QString FIRMWARES_DIR();

// The choice behind BASE_DIR: `program_dir` when a file can be created in
// it, else `user_dir`.
QString choose_base_dir(const QString& program_dir, const QString& user_dir);
// True for an installed copy: its window module is not beside the program.
// Such a copy never writes beside itself, even where it may (run by root).
bool runs_installed(const QString& program_dir);

}  // namespace vx::gui
