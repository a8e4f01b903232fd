// Where the window keeps its settings file and downloaded firmware.
#pragma once

#include <QString>

namespace vx::gui {

// The program's base directory: the directory that holds the program, or,
// when the program may not write there, others may, or it is an installed
// copy, the user's own application-data folder, so that settings and
// downloads survive.
// Needs the application object.
QString base_dir();
// The settings file: "settings.json" in base_dir().
QString config_file();
// The folder for downloaded firmware: "firmwares" in base_dir().
QString firmwares_dir();

// The choice behind base_dir(): `program_dir` when a file can be created in
// it and no one but its owner, this user, can write it (nor its settings
// file or firmware folder, where they exist); else `user_dir`.
QString choose_base_dir(const QString& program_dir, const QString& user_dir);
// True for an installed copy: its window module is not beside the program.
// Such a copy never writes beside itself, even where it may (run by root).
bool runs_installed(const QString& program_dir);

}  // namespace vx::gui
