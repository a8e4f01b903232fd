// --history and --no-history as a command gets them, and the warning a
// flash gives when its record cannot be written.
#include "cli/history_option.hpp"

#include <gtest/gtest.h>

#include "cli/history_warning.hpp"
#include "cli/json_output.hpp"
#include "common/errors.hpp"

namespace {

using vx::cli::HistoryUse;

// Holds the choice shared with the options added to the app, and whether parsing succeeded. A
// ParseError is caught so a test can check that an option was refused.
struct Parsed {
    std::shared_ptr<vx::history::HistoryChoice> choice;
    bool parsed = false;
};

Parsed parse(HistoryUse use, std::vector<std::string> args) {
    CLI::App app;
    Parsed result{vx::cli::add_history_options(app, use)};
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
        result.parsed = true;
    } catch (const CLI::ParseError&) {
    }
    return result;
}

// --history gives its path and --no-history gives no file. With HistoryUse::read there is no
// --no-history option, so that parse fails.
TEST(HistoryOption, TheFileChosenOrNone) {
    const auto given = parse(HistoryUse::write, {"--history", "/srv/site.sqlite3"});
    ASSERT_TRUE(given.parsed);
    EXPECT_EQ(vx::cli::chosen_history_file(*given.choice), std::filesystem::path("/srv/site.sqlite3"));
    const auto none = parse(HistoryUse::write, {"--no-history"});
    ASSERT_TRUE(none.parsed);
    EXPECT_EQ(vx::cli::chosen_history_file(*none.choice), std::nullopt);
    // Reading has no --no-history.
    EXPECT_FALSE(parse(HistoryUse::read, {"--no-history"}).parsed);
}

TEST(HistoryOption, UnusableChoicesAreUsageErrors) {
    // Conflicting and empty values both parse. The UsageError comes later, from
    // chosen_history_file when the choice is read, not from CLI11.
    const auto both = parse(HistoryUse::write, {"--history", "a.sqlite3", "--no-history"});
    ASSERT_TRUE(both.parsed);
    EXPECT_THROW(vx::cli::chosen_history_file(*both.choice), vx::UsageError);
    const auto empty = parse(HistoryUse::write, {"--history", ""});
    ASSERT_TRUE(empty.parsed);
    EXPECT_THROW(vx::cli::chosen_history_file(*empty.choice), vx::UsageError);
}

TEST(HistoryWarning, OneLineOnStandardErrorOrOneJsonEvent) {
    const vx::history::Fault fault{vx::history::FaultKind::not_database, "/home/ana/h\x1b[2J.sqlite3",
                                   "file is not a database"};
    EXPECT_EQ(vx::cli::history_warning_line(fault),
              "Warning: the flash history could not be written: /home/ana/h\\x1b[2J.sqlite3: file is not a database");
    EXPECT_EQ(vx::cli::json_text(vx::cli::history_warning_event(fault)),
              "{\"event\":\"warning\",\"text\":\"the flash history could not be written: "
              "/home/ana/h\\u001b[2J.sqlite3: file is not a database\",\"kind\":\"not_database\"}");
}

}  // namespace
