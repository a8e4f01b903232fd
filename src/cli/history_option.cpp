/*
 * Registers --history, and --no-history for commands that write, on a command. After parsing,
 * chosen_history_file checks the two against each other and hands the choice to
 * history::history_file.
 */
#include "cli/history_option.hpp"

#include "common/errors.hpp"

namespace vx::cli {

std::shared_ptr<history::HistoryChoice> add_history_options(CLI::App& command, HistoryUse use) {
    auto choice = std::make_shared<history::HistoryChoice>();
    command
        .add_option("--history", choice->file,
                    "The flash history file (default: $VXTOOLS_HISTORY, else "
                    "$XDG_DATA_HOME/VXTools/history.sqlite3)")
        ->type_name("PATH");
    // Read-only commands never get --no-history, so the parser never sets `none` for them.
    if (use == HistoryUse::write)
        command.add_flag("--no-history", choice->none, "Record this flash in no history file");
    return choice;
}

std::optional<std::filesystem::path> chosen_history_file(const history::HistoryChoice& choice) {
    // Both checks run before history_file, so it never sees a contradictory or empty choice.
    if (choice.file && choice.none) throw UsageError("--history and --no-history exclude each other");
    if (choice.file && choice.file->empty()) throw UsageError("--history needs the name of a file");
    return history::history_file(choice);
}

}  // namespace vx::cli
