// --history PATH and --no-history: which flash history file a command reads
// or writes. One line adds them to a command; after parsing, the choice
// gives the file (history::history_file, shared with the window).
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "device/history/location.hpp"

namespace vx::cli {

enum class HistoryUse {
    read,   // --history only
    write,  // --history and --no-history
};

// Adds the options to `command`; the parser fills the returned choice.
std::shared_ptr<history::HistoryChoice> add_history_options(CLI::App& command, HistoryUse use);

// The file chosen: nothing for --no-history. Throws UsageError for an empty
// PATH, or for --history and --no-history together.
std::optional<std::filesystem::path> chosen_history_file(const history::HistoryChoice& choice);

}  // namespace vx::cli
