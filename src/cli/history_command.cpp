/*
 * Registers the `history` subcommand. The parser fills a shared HistoryOptions and history choice,
 * and the callback turns them into a HistoryPlan with plan_of before any file is opened. It then
 * queries history::Store and prints the records as a table, JSON or CSV. A usage error goes
 * through report_bad_input. A fault reading the store is printed on standard error with
 * EXIT_FAILED; otherwise the status is EXIT_OK.
 */
#include "cli/history_command.hpp"

#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/history_option.hpp"
#include "cli/history_output.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"
#include "device/history/csv.hpp"
#include "device/history/store.hpp"
#include "device/history/time_text.hpp"

namespace vx::cli {

namespace {

// Raw option values as the parser leaves them; --since and --limit stay text so that plan_of can
// reject bad values with its own messages, and an absent option stays an empty optional.
struct HistoryOptions {
    bool json = false;
    bool csv = false;
    std::optional<std::string> address;
    bool failed = false;
    std::optional<std::string> since;
    std::optional<std::string> limit;
};

enum class OutputForm { text, json, csv };

constexpr std::string_view HISTORY_STATUS_HELP =
    "Exit status:\n"
    "  0    success, also for a history that holds nothing yet\n"
    "  1    the history could not be read (not a history, damaged, newer than this program)\n"
    "  2    usage error or bad input";

// Everything the callback needs once every option has passed its checks.
struct HistoryPlan {
    OutputForm form = OutputForm::text;
    history::Query query;
    std::filesystem::path file;
};

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Only the whole text as a base-10 number of at least 1 is accepted: "10" gives 10, while "10x"
// (parsing stops short of the end), "0", "" and a number beyond int64 all throw UsageError.
std::int64_t parse_limit(std::string_view text) {
    std::int64_t limit = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size() || limit < 1)
        throw UsageError("--limit takes a whole number from 1 up, not " + in_quotes(text));
    return limit;
}

// Every option checked before the file is opened. Throws UsageError.
HistoryPlan plan_of(const HistoryOptions& options, const history::HistoryChoice& choice) {
    // Checked first, so the form chosen below never has to decide between both flags.
    if (options.json && options.csv) throw UsageError("--json and --csv exclude each other");
    HistoryPlan plan;
    plan.form = options.json ? OutputForm::json : options.csv ? OutputForm::csv : OutputForm::text;
    if (options.address) {
        if (options.address->empty()) throw UsageError("-i needs an address or a host name");
        plan.query.address = *options.address;
    }
    plan.query.failed_only = options.failed;
    if (options.since) {
        // day_start yields nothing for a text it cannot read as a date, which is the only case
        // this throws for.
        plan.query.since = history::day_start(*options.since);
        if (!plan.query.since) throw UsageError("--since takes a date as YYYY-MM-DD, not " + in_quotes(*options.since));
    }
    if (options.limit) plan.query.limit = parse_limit(*options.limit);
    // history --no-history does not exist: the choice always names a file.
    plan.file = chosen_history_file(choice).value_or(std::filesystem::path());
    return plan;
}

// JSON and CSV print the records whatever their count; only the text form gets a sentence for an
// empty result.
std::string rendered(const std::vector<history::FlashRecord>& records, const HistoryPlan& plan) {
    switch (plan.form) {
        case OutputForm::json: return history_json(records);
        case OutputForm::csv: return history::history_csv(records);
        case OutputForm::text: break;
    }
    if (records.empty())
        return "No flashes found in " + terminal_safe(model::replace_invalid_utf8(plan.file.string())) + ".\n";
    return history_table(records);
}

}  // namespace

void add_history_command(CLI::App& app, int& status) {
    auto options = std::make_shared<HistoryOptions>();
    auto* command = app.add_subcommand("history", "List the flashes recorded, newest first.");
    command->footer(std::string(HISTORY_STATUS_HELP));
    command->add_flag("--json", options->json, "Print one JSON array of the records");
    command->add_flag("--csv", options->csv, "Print the records as CSV with a header line");
    command->add_option("-i,--ip_address", options->address, "Only flashes of this address or host name")
        ->type_name("ADDRESS");
    command->add_flag("--failed", options->failed,
                      "Only flashes that did not succeed (failed, interrupted, not started)");
    command->add_option("--since", options->since, "Only flashes started on this day (UTC) or later")
        ->type_name("YYYY-MM-DD");
    command->add_option("--limit", options->limit, "Only the newest N flashes")->type_name("N");
    auto choice = add_history_options(*command, HistoryUse::read);

    // The shared pointers are captured by value so the parsed values outlive this function;
    // `status` is captured by reference and must outlive the parse.
    command->callback([options, choice, &status] {
        HistoryPlan plan;
        try {
            // plan_of also throws UsageError through chosen_history_file for an empty --history
            // value.
            plan = plan_of(*options, *choice);
        } catch (const UsageError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        }
        // A query failure comes back as `fault` rather than as an exception; the records are used
        // only when there is no fault.
        const history::QueryResult result = history::Store(plan.file).query(plan.query);
        if (result.fault) {
            const std::string reason = history::read_failure_text(*result.fault);
            std::cerr << "Error: " << terminal_safe(model::replace_invalid_utf8(reason)) << '\n' << std::flush;
            status = EXIT_FAILED;
            return;
        }
        std::cout << rendered(result.records, plan) << std::flush;
        status = EXIT_OK;
    });
}

}  // namespace vx::cli
