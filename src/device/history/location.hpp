// Where the flash history is kept: one choice for the command line and the
// window alike, installed copy or build tree.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::history {

// The environment variable that names another history file.
inline constexpr std::string_view HISTORY_ENVIRONMENT = "VXTOOLS_HISTORY";
inline constexpr std::string_view HISTORY_FILE_NAME = "history.sqlite3";

// What the user asked for on the command line.
struct HistoryChoice {
    std::optional<std::string> file;  // --history PATH
    bool none = false;                // --no-history
};

// Reads one environment variable; an unset one is nothing.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

// The history file: nothing for `none`; else the file of the choice, of
// $VXTOOLS_HISTORY, or $XDG_DATA_HOME/VXTools/history.sqlite3, where an
// unset, empty or relative XDG_DATA_HOME stands for $HOME/.local/share and
// an unset HOME for the account's home folder. An empty path when no home
// folder is known at all (the store then reports that). Empty values count
// as unset.
std::optional<std::filesystem::path> history_file(const HistoryChoice& choice = {},
                                                  const Environment& environment = process_environment);

}  // namespace vx::history
