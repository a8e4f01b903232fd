/*
 * Resolves the history file by trying, in order: --no-history, an explicit file, $VXTOOLS_HISTORY,
 * then the XDG data folder or the home folder. Variables are read through the Environment that is
 * passed in.
 */
#include "device/history/location.hpp"

#include <cstdlib>

#include "common/app.hpp"
#include "device/history/account.hpp"

namespace vx::history {

namespace {

// An empty value counts as unset, so an empty option or variable falls through to the next source.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> history_file(const HistoryChoice& choice, const Environment& environment) {
    if (choice.none) return std::nullopt;
    if (const auto given = non_empty(choice.file)) return std::filesystem::path(*given);
    if (const auto named = non_empty(environment(HISTORY_ENVIRONMENT))) return std::filesystem::path(*named);

    std::filesystem::path data_home;
    // A relative XDG_DATA_HOME such as "data" is ignored in favour of $HOME/.local/share.
    if (const auto xdg = non_empty(environment("XDG_DATA_HOME")); xdg && std::filesystem::path(*xdg).is_absolute()) {
        data_home = *xdg;
    } else {
        std::optional<std::string> home = non_empty(environment("HOME"));
        if (!home) home = non_empty(account_home());
        // The result is an empty path, not nothing. Nothing means history is off, while an empty
        // path lets the store report the missing home.
        if (!home) return std::filesystem::path();
        data_home = std::filesystem::path(*home) / ".local" / "share";
    }
    return data_home / std::string(APPNAME) / std::string(HISTORY_FILE_NAME);
}

}  // namespace vx::history
