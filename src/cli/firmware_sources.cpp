/*
 * Registers the options that choose each controller's firmware and checks them into a
 * firmware::FirmwareSources before anything is sent. add_firmware_source_options binds the flags
 * into a FirmwareSourceOptions; checked_firmware_sources later reads that struct, splits each
 * --firmware-for pair, reads the --firmware-dir manifest, builds the server settings through
 * checked_server_settings and checks -f's file. Every rejected value becomes a UsageError whose
 * text starts with the option at fault, so the caller can report it as a one-line reason.
 */
#include "cli/firmware_sources.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "device/firmware/manifest.hpp"
#include "device/model/defaults.hpp"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;

// Single quotes keep an empty value, or one with spaces, visible inside an error message.
std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Joins every fw_tag of model::CHANGELOG_PAGES in table order, with ", " only between them: pages
// "a" and "b" give "a, b". A table with no pages gives an empty string.
std::string known_tags() {
    std::string list;
    for (const auto& page : model::CHANGELOG_PAGES)
        list += (list.empty() ? "" : ", ") + std::string(page.fw_tag);
    return list;
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The error_code overload makes a bad path return false instead of throwing. Opening the file also
// catches a regular file that exists but cannot be read. A directory fails the first test.
bool readable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).good();
}

// A file a controller may get: there and readable.
fs::path checked_file(std::string_view option, const std::string& path) {
    // The message names the option, for example "--firmware-for vx35: cannot read the file
    // 'a.bin'".
    if (!readable_file(path))
        throw UsageError(std::string(option) + ": cannot read the file " + in_quotes(path));
    return path;
}

}  // namespace

// Both values are optionals that stay empty when the flag is absent; checked_server_settings
// relies on that to keep the default server and CA store.
void add_firmware_server_options(CLI::App& command, FirmwareServerOptions& options) {
    command.add_option("--firmware-server", options.server,
                       "The firmware server to ask instead of the maker's (an https:// address)");
    command.add_option(
        "--firmware-server-ca", options.ca_file,
        "PEM file of the certificate authorities to trust for the firmware server, instead of the "
        "system's");
}

// Starts from default settings and overwrites only what was given. The server is checked first, so
// when both values are bad, only the address error is reported.
firmware::LatestFirmwareSettings checked_server_settings(const FirmwareServerOptions& options) {
    firmware::LatestFirmwareSettings settings;
    if (options.server) {
        if (!starts_with_https(*options.server))
            throw UsageError("--firmware-server must be an https:// address, not " +
                             in_quotes(*options.server));
        settings.server_url = *options.server;
    }
    if (options.ca_file) {
        if (!readable_file(*options.ca_file))
            throw UsageError("--firmware-server-ca: cannot read the file " + in_quotes(*options.ca_file));
        settings.ca_file = *options.ca_file;
    }
    return settings;
}

// The comparison is exact, so a differently cased spelling of a tag is rejected. The message lists
// every known tag.
std::string checked_fw_tag(std::string_view option, std::string_view text) {
    const bool known = std::any_of(std::begin(model::CHANGELOG_PAGES), std::end(model::CHANGELOG_PAGES),
                                   [&](const model::ChangelogPage& page) { return page.fw_tag == text; });
    if (!known)
        throw UsageError(std::string(option) + ": " + in_quotes(text) + " is not a firmware tag (" +
                         known_tags() + ")");
    return std::string(text);
}

// The three flags default to false in FirmwareSourceOptions, so an absent flag leaves them false.
void add_firmware_source_options(CLI::App& command, FirmwareSourceOptions& options) {
    command.add_option("--firmware-for", options.firmware_for,
                       "TAG=FILE: controllers of that firmware tag get FILE (repeatable)");
    command.add_option("--firmware-dir", options.firmware_dir,
                       "A folder written by firmware fetch: each controller gets its tag's file");
    command.add_flag("--latest", options.latest,
                     "Each controller gets the newest firmware of its tag from the firmware server");
    add_firmware_server_options(command, options.server);
    command.add_flag("--force", options.force, "Flash controllers already on the version of their file too");
    command.add_flag("--any-model", options.any_model,
                     "Write the one file of -f into controllers of several models");
    command.add_flag("--dry-run", options.dry_run,
                     "Identify every controller and print what it would get; flash nothing");
}

// Checks run in a fixed order, and the first failure is the one reported: each --firmware-for in
// the order given, then the --firmware-dir/--latest clash, the folder and its manifest, the server
// options, and last -f and the need for some source.
firmware::FirmwareSources checked_firmware_sources(const FirmwareSourceOptions& options,
                                                   const std::optional<std::string>& fallback) {
    firmware::FirmwareSources sources;
    for (const std::string& given : options.firmware_for) {
        // The split is at the first '=', so "vx35=a=b.bin" gives tag "vx35" and file "a=b.bin".
        // "=a.bin" gives an empty tag, which the tag check rejects.
        const auto equals = given.find('=');
        if (equals == std::string::npos)
            throw UsageError("--firmware-for takes TAG=FILE, not " + in_quotes(given));
        const std::string tag = checked_fw_tag("--firmware-for", given.substr(0, equals));
        const fs::path file = checked_file("--firmware-for " + tag, given.substr(equals + 1));
        // emplace fails on a tag that is already there, so a repeated tag is rejected even when it
        // names the same file.
        if (!sources.per_tag.emplace(tag, file).second)
            throw UsageError("--firmware-for names " + tag + " twice");
    }
    // This is tested before the folder is looked at, so giving both options reports the clash even
    // when the folder does not exist.
    if (options.firmware_dir && options.latest)
        throw UsageError(
            "--firmware-dir and --latest exclude each other: take the files from the folder or from "
            "the firmware server");
    if (options.firmware_dir) {
        const fs::path folder(*options.firmware_dir);
        std::error_code ec;
        // With the error_code overload, a path that cannot be inspected counts as "no folder"
        // instead of throwing a filesystem error.
        if (!fs::is_directory(folder, ec))
            throw UsageError("--firmware-dir: no folder " + in_quotes(*options.firmware_dir));
        try {
            // A manifest error is rethrown as a UsageError with the option's name in front, so it
            // is reported like any other bad option.
            sources.folder = firmware::FirmwareFolder{folder, firmware::read_manifest(folder)};
        } catch (const ManifestError& bad) {
            throw UsageError(std::string("--firmware-dir: ") + bad.what());
        }
    }
    // The server options are checked even without --latest: a mistyped one
    // is never silently left unused.
    const firmware::LatestFirmwareSettings server = checked_server_settings(options.server);
    // The checked settings are kept only when --latest asks for them.
    if (options.latest) sources.latest = server;

    if (fallback)
        sources.fallback = options.per_model() ? checked_file("-f", *fallback) : fs::path(*fallback);
    // --dry-run, --force or --any-model alone do not count as a source, so they still fail here
    // without -f.
    if (!sources.fallback && !options.per_model())
        throw UsageError(
            "no firmware named: give -f FILE, --firmware-for TAG=FILE, --firmware-dir DIR or --latest");
    sources.force = options.force;
    sources.any_model = options.any_model;
    sources.look_up_only = options.dry_run;
    return sources;
}

}  // namespace vx::cli
