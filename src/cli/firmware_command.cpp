/*
 * Registers the firmware command with its subcommands latest and fetch. Each subcommand's options
 * live in a shared struct that the parser fills, and its callback runs run_latest or run_fetch.
 * Those functions first check every input and read any stdin password, and they return EXIT_USAGE
 * on bad input before contacting anything. They then identify controllers through their web login
 * where needed and look up releases on the firmware server. For fetch, they download into a folder
 * and rewrite its manifest only when it changed. Failures of the work itself are printed on stderr
 * and give EXIT_FAILED.
 */
#include "cli/firmware_command.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/firmware_output.hpp"
#include "cli/firmware_sources.hpp"
#include "cli/fleet_targets.hpp"
#include "cli/json_output.hpp"
#include "cli/output.hpp"
#include "cli/password_stdin.hpp"
#include "common/errors.hpp"
#include "device/firmware/folder.hpp"
#include "device/flash/controller_address.hpp"
#include "device/firmware/lookup.hpp"
#include "device/firmware/manifest.hpp"
#include "device/model/defaults.hpp"
#include "device/web/read_version.hpp"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;

// The controllers' web login, for commands that identify them.
struct Login {
    // Username and password start at the model defaults, which capture_default_str shows in the
    // help.
    std::string username{model::DEFAULT_USERNAME};
    std::string password{model::DEFAULT_PASSWORD};
    bool password_stdin = false;
    // Handed to password_from_stdin together with standard input when --password-stdin is set.
    CLI::Option* password_option = nullptr;
};

void add_login_options(CLI::App& command, Login& login) {
    command.add_option("-u,--username", login.username, "Username to access device page")
        ->capture_default_str();
    login.password_option =
        command.add_option("-p,--password", login.password, "Password to access device page")
            ->capture_default_str();
    add_password_stdin_flag(command, login.password_stdin);
}

struct LatestOptions {
    std::optional<std::string> ip_address;
    std::optional<std::string> tag;
    bool json = false;
    FirmwareServerOptions server;
    Login login;
};

struct FetchOptions {
    std::vector<std::string> tags;
    std::vector<std::string> addresses;
    std::optional<std::string> targets;
    std::string into;
    bool json = false;
    FirmwareServerOptions server;
    Login login;
};

// Flushed on each line, so lines on stderr and stdout keep their order on a shared terminal.
void print_line(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

// What a controller without a firmware tag is told, as the window tells it.
std::string no_tag_text(const firmware::LatestFirmwareSettings& settings) {
    // The site URL ends the message, followed by a period.
    return std::string(firmware::NO_FIRMWARE_TAG_MSG) + settings.site_url + ".";
}

std::string not_identified_text(const Error& failure) {
    return std::string("Not identified: ") + failure.what();
}

int run_latest(LatestOptions& options) {
    firmware::LatestFirmwareSettings settings;
    std::string tag;
    std::string address;
    try {
        settings = checked_server_settings(options.server);
        // Exactly one of -i and --tag is allowed: giving both or neither is refused as a usage
        // error.
        if (options.ip_address.has_value() == options.tag.has_value())
            throw UsageError("firmware latest takes either -i ADDRESS or --tag TAG");
        if (options.tag) tag = checked_fw_tag("--tag", *options.tag);
        // The password is read from stdin only after the earlier checks, and before any controller
        // is contacted.
        if (options.login.password_stdin)
            options.login.password = password_from_stdin(*options.login.password_option, std::cin);
        // The address is resolved here, so a host name that does not resolve is bad input rather
        // than a failed identify.
        if (options.ip_address) address = flash::resolved_target(*options.ip_address).web_address();
    } catch (const Error& bad_input) {  // UsageError, AddressResolutionError
        return report_bad_input(bad_input);
    }

    // With -i, the tag comes from the controller itself; a failed identify or a controller without
    // a tag ends in EXIT_FAILED before the server is asked.
    if (options.ip_address) {
        model::device_info info;
        try {
            info = web::identify_device(address, options.login.username, options.login.password);
        } catch (const Error& failure) {
            print_line(std::cerr, terminal_safe(not_identified_text(failure)));
            return EXIT_FAILED;
        }
        if (!info.fw_tag) {
            print_line(std::cerr, terminal_safe(no_tag_text(settings)));
            return EXIT_FAILED;
        }
        tag = *info.fw_tag;
    }

    const firmware::ReleaseLookup lookup = firmware::look_up_release(tag, settings);
    // When no release is found, lookup.failure holds the reason.
    if (!lookup.release) {
        print_line(std::cerr,
                   terminal_safe("Cannot get the newest firmware of " + tag + ": " + lookup.failure));
        return EXIT_FAILED;
    }
    // One line on stdout: either the JSON object or the text line.
    print_line(std::cout,
               options.json ? json_text(firmware::to_json(*lookup.release)) : latest_line(*lookup.release));
    return EXIT_OK;
}

// The manifest already in the folder, if any; a folder that cannot be one
// or a manifest that cannot be read is bad input.
firmware::Manifest manifest_in(const fs::path& folder) {
    // The error_code overloads do not throw; an error reads as false, so an unreadable path counts
    // as missing.
    std::error_code ec;
    // A missing folder, or a folder without a manifest, starts from an empty manifest.
    if (!fs::exists(folder, ec)) return {};
    if (!fs::is_directory(folder, ec)) throw UsageError("--into: " + folder.string() + " is not a folder");
    if (!fs::exists(firmware::manifest_path(folder), ec)) return {};
    try {
        return firmware::read_manifest(folder);
    } catch (const ManifestError& bad) {
        // Rethrown as UsageError, so run_fetch refuses it like any other bad input.
        throw UsageError(std::string("--into: ") + bad.what());
    }
}

// The distinct tags of the controllers, in the order first seen; a
// controller that gives none is a failure.
std::vector<std::string> tags_of(const std::vector<flash::Target>& targets, const Login& login,
                                 const firmware::LatestFirmwareSettings& settings,
                                 std::vector<FetchFailure>& failures) {
    std::vector<std::string> tags;
    // Controllers are identified in turn, and a failure records the address and moves on. For
    // example, controllers tagged vx20, vx30 and vx20 give the tags vx20 and vx30.
    for (const flash::Target& target : targets) {
        model::device_info info;
        try {
            info = web::identify_device(target.web_address(), login.username, login.password);
        } catch (const Error& failure) {
            failures.push_back({std::nullopt, target.ip_address, not_identified_text(failure)});
            continue;
        }
        if (!info.fw_tag)
            failures.push_back({std::nullopt, target.ip_address, no_tag_text(settings)});
        else if (std::find(tags.begin(), tags.end(), *info.fw_tag) == tags.end())
            tags.push_back(*info.fw_tag);
    }
    return tags;
}

int run_fetch(FetchOptions& options) {
    firmware::LatestFirmwareSettings settings;
    std::vector<std::string> tags;
    std::vector<flash::Target> targets;
    firmware::Manifest manifest;
    const fs::path folder(options.into);
    try {
        settings = checked_server_settings(options.server);
        // Tags are checked and deduplicated in the order given, so --tag vx20 --tag vx20 fetches
        // once.
        for (const std::string& given : options.tags) {
            std::string tag = checked_fw_tag("--tag", given);
            if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
        }
        const bool controllers = !options.addresses.empty() || options.targets;
        // tags.empty() == !controllers holds when both sources or neither are given; exactly one
        // is allowed.
        if (tags.empty() == !controllers)
            throw UsageError(
                "firmware fetch takes either --tag TAG or controllers (-i ADDRESS, --targets PATH)");
        if (options.login.password_stdin) {
            // --targets - would read the list from stdin, which the password also needs.
            if (options.targets == "-")
                throw UsageError("--password-stdin and --targets - cannot both read standard input");
            options.login.password = password_from_stdin(*options.login.password_option, std::cin);
        }
        // Read before any download, so a folder or manifest that cannot be used stops the run as
        // bad input.
        manifest = manifest_in(folder);
        if (tags.empty()) {
            std::vector<flash::Target> listed;
            if (options.targets) {
                listed = read_targets(*options.targets, std::cin, host_lookup());
                // A list file that names no controller is refused rather than treated as nothing
                // to do.
                if (listed.empty()) throw TargetListError(*options.targets + ": lists no controller");
            }
            // Addresses from -i and from the list file become the one target list.
            targets = merge_targets(options.addresses, listed, host_lookup());
        }
    } catch (const Error& bad_input) {  // UsageError, TargetListError
        return report_bad_input(bad_input);
    }

    std::vector<FetchFailure> failures;
    // Controllers that fail to identify add to failures, but the tags of the others are still
    // fetched.
    if (!targets.empty()) tags = tags_of(targets, options.login, settings, failures);

    std::vector<FetchedFile> fetched;
    // This copy shows afterwards whether anything changed, so an unchanged manifest is not
    // rewritten.
    const firmware::Manifest before = manifest;
    for (const std::string& tag : tags) {
        const firmware::ReleaseLookup lookup = firmware::look_up_release(tag, settings);
        if (!lookup.release) {
            failures.push_back({tag, std::nullopt, lookup.failure});
            continue;
        }
        try {
            const firmware::FolderFetch fetch =
                firmware::fetch_into_folder(*lookup.release, folder, manifest, settings);
            // Without an entry, fetch.failure holds the reason; an entry with downloaded false is
            // printed as up to date.
            if (!fetch.entry) {
                failures.push_back({tag, std::nullopt, fetch.failure});
                continue;
            }
            // The entry goes into the manifest held in memory; the file is written once, after all
            // tags.
            manifest.put(*fetch.entry);
            fetched.push_back({*fetch.entry, fetch.downloaded});
        } catch (const fs::filesystem_error& e) {
            // A filesystem error fails only this tag, and the loop goes on with the next one.
            failures.push_back({tag, std::nullopt, e.what()});
        }
    }
    if (manifest != before) {
        try {
            firmware::write_manifest(folder, manifest);
        } catch (const fs::filesystem_error& e) {
            // A failed manifest write is a failure with neither tag nor address, so its line is
            // labelled "?".
            failures.push_back({std::nullopt, std::nullopt, e.what()});
        }
    }

    // Failures go to stderr in both forms; with --json they are also listed in the object on
    // stdout.
    for (const FetchFailure& failure : failures) print_line(std::cerr, failure_line(failure));
    if (options.json) {
        print_line(std::cout, json_text(fetch_object(options.into, fetched, failures)));
    } else {
        for (const FetchedFile& file : fetched) print_line(std::cout, fetched_line(file));
    }
    // Any failure from identify, lookup, download or the manifest write makes the status
    // EXIT_FAILED, even when some files were fetched.
    return failures.empty() ? EXIT_OK : EXIT_FAILED;
}

void add_latest_command(CLI::App& firmware_command, int& status) {
    auto options = std::make_shared<LatestOptions>();
    auto* command = firmware_command.add_subcommand(
        "latest", "Ask the firmware server for the newest firmware of a controller's model, or of a tag.");
    command->footer(std::string(EXIT_STATUS_HELP));
    // Either -i or --tag, checked by run_latest: the refusal is then the one
    // line every bad input gets.
    command->add_option("-i,--ip_address", options->ip_address, "IP address or host name of the controller");
    command->add_option("--tag", options->tag, "Firmware tag (vx20, vx25, vx30, vx35, vx40, pelto)");
    command->add_flag("--json", options->json, "Print one JSON object instead of the text line");
    add_firmware_server_options(*command, options->server);
    add_login_options(*command, options->login);
    // The callback runs during parsing and stores run_latest's status.
    command->callback([options, &status] { status = run_latest(*options); });
}

void add_fetch_command(CLI::App& firmware_command, int& status) {
    auto options = std::make_shared<FetchOptions>();
    auto* command = firmware_command.add_subcommand(
        "fetch",
        "Download the newest firmware of each model into a folder, with a manifest, for a flash there.");
    command->footer(std::string(EXIT_STATUS_HELP));
    // Either tags or controllers, checked by run_fetch.
    command->add_option("--tag", options->tags, "Firmware tag to fetch (repeatable)");
    command->add_option(
        "-i,--ip_address", options->addresses,
        "IP address or host name of a controller whose model's firmware to fetch (repeatable)");
    command->add_option(
        "--targets", options->targets,
        "File listing controllers, one address or host name per line or the JSON of discovery "
        "--json ('-': stdin)");
    // --into is required by the parser itself, so leaving it out is CLI11's parse error, not
    // run_fetch's refusal.
    command->add_option("--into", options->into, "Folder to download into (created if missing)")->required();
    command->add_flag("--json", options->json, "Print one JSON object instead of the text lines");
    add_firmware_server_options(*command, options->server);
    add_login_options(*command, options->login);
    command->callback([options, &status] { status = run_fetch(*options); });
}

}  // namespace

void add_firmware_command(CLI::App& app, int& status) {
    auto* command = app.add_subcommand("firmware", "Look up and download firmware from the firmware server.");
    // firmware given alone is a parse error; latest or fetch must follow it.
    command->require_subcommand(1);
    command->footer(std::string(EXIT_STATUS_HELP));
    add_latest_command(*command, status);
    add_fetch_command(*command, status);
}

}  // namespace vx::cli
