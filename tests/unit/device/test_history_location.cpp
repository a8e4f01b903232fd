// Where the flash history is kept, from the command line's choice and the
// environment.
#include "device/history/location.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using vx::history::HistoryChoice;

// One row of the table: the --history value, the --no-history flag, the environment the lookup
// sees, and the path expected, where nullopt means no history is kept at all.
struct LocationCase {
    std::string name;
    std::optional<std::string> given;  // --history
    bool none;                         // --no-history
    std::map<std::string, std::string> environment;
    std::optional<std::string> file;
    // Lets gtest name a failing row by its case name instead of dumping every field.
    friend void PrintTo(const LocationCase& location, std::ostream* out) { *out << location.name; }
};

class HistoryLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(HistoryLocation, ChoiceThenEnvironmentThenDataHome) {
    const auto& environment = GetParam().environment;
    // Stands in for the process environment: a name missing from the map is unset, which the rows
    // keep apart from a name set to an empty string.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(std::string(name));
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    HistoryChoice choice;
    choice.file = GetParam().given;
    choice.none = GetParam().none;
    const auto file = vx::history::history_file(choice, lookup);
    // The path is compared as a string, so a returned nullopt matches an expected nullopt and any
    // path matches only the exact text.
    EXPECT_EQ(file ? std::optional(file->string()) : std::nullopt, GetParam().file);
}

const std::map<std::string, std::string> DESKTOP{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data/ana"}};

// The rows give the order: --history wins over VXTOOLS_HISTORY, which wins over XDG_DATA_HOME,
// which wins over HOME/.local/share; an empty or relative XDG_DATA_HOME and an empty
// VXTOOLS_HISTORY count as unset, and --no-history yields no file even with a full environment.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryLocation,
    testing::Values(
        LocationCase{"data_home", {}, false, DESKTOP, "/data/ana/VXTools/history.sqlite3"},
        LocationCase{"home_without_data_home", {}, false, {{"HOME", "/home/ana"}},
                     "/home/ana/.local/share/VXTools/history.sqlite3"},
        LocationCase{"empty_data_home", {}, false, {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", ""}},
                     "/home/ana/.local/share/VXTools/history.sqlite3"},
        LocationCase{"relative_data_home_ignored", {}, false, {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "data"}},
                     "/home/ana/.local/share/VXTools/history.sqlite3"},
        LocationCase{"environment_variable", {}, false, {{"HOME", "/home/ana"}, {"VXTOOLS_HISTORY", "site.sqlite3"}},
                     "site.sqlite3"},
        LocationCase{"empty_environment_variable", {}, false, {{"VXTOOLS_HISTORY", ""}, {"XDG_DATA_HOME", "/d"}},
                     "/d/VXTools/history.sqlite3"},
        LocationCase{"option_before_environment",
                     "/mnt/site/history.sqlite3",
                     false,
                     {{"VXTOOLS_HISTORY", "other.sqlite3"}},
                     "/mnt/site/history.sqlite3"},
        LocationCase{"no_history", {}, true, DESKTOP, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// With no variable set, the fallback comes from the running account rather than the lookup, so
// only the last two parts of the path can be checked.
TEST(HistoryLocationFallback, WithoutHomeTheAccountsHomeFolder) {
    const auto file = vx::history::history_file({}, [](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(file);
    // The account of whoever runs the test: its home folder, or nothing
    // known at all (an empty path the store reports).
    if (!file->empty()) {
        EXPECT_EQ(file->filename(), "history.sqlite3");
        EXPECT_EQ(file->parent_path().filename(), "VXTools");
    }
}

}  // namespace
