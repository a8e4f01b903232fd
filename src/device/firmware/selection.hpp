// Which firmware file each controller of a run gets, from the sources the
// user named: files per firmware tag, a firmware folder with its manifest,
// the newest firmware from the maker's server, and one file for the rest.
//
// Precedence for a controller of tag T: the file named for T, then the
// folder's or the server's file of T, then the file for the rest. A file
// from the folder or the server has a known version: a controller already
// on it is skipped unless forced. Sends nothing to a controller; the one
// side effect is the server's lookup and download behind --latest, made
// once per tag and file in a run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/firmware/latest.hpp"
#include "device/firmware/manifest.hpp"
#include "device/firmware/once_per_key.hpp"
#include "device/model/device_info.hpp"

namespace vx::firmware {

// A folder written by `firmware fetch`, its manifest read.
struct FirmwareFolder {
    std::filesystem::path path;
    Manifest manifest;
};

// What the user named, checked: the files exist, the manifest was read.
struct FirmwareSources {
    std::map<std::string, std::filesystem::path, std::less<>> per_tag;  // --firmware-for TAG=FILE
    std::optional<FirmwareFolder> folder;                               // --firmware-dir DIR
    std::optional<LatestFirmwareSettings> latest;                       // --latest, and its server
    std::optional<std::filesystem::path> fallback;                      // -f FILE
    // Flash a controller even when it is on the file's version already.
    bool force = false;
    // -f alone goes to controllers of several tags.
    bool any_model = false;
    // Look the newest firmware up, but download nothing (--dry-run): the
    // file named is where the download would go.
    bool look_up_only = false;

    bool only_fallback() const { return per_tag.empty() && !folder && !latest; }
};

struct FirmwareFile {
    std::filesystem::path path;
    std::optional<std::string> version;  // known for a folder's and the server's files
    // Looked up only (a dry run): the server's file, not downloaded yet.
    bool not_fetched = false;
    bool operator==(const FirmwareFile&) const = default;
};

// The server's newest firmware of one tag, as a local file.
struct LatestFile {
    std::optional<FirmwareFile> file;
    // The server publishes nothing for the tag: the file for the rest, if
    // any, stands in.
    bool unpublished = false;
    std::string failure;  // why there is no file
};
using LatestResolver = std::function<LatestFile(const std::string& fw_tag)>;

// Nothing when a folder's file matches its manifest entry, else why not.
using ManifestCheck = std::function<std::optional<std::string>(const std::filesystem::path& folder,
                                                               const ManifestEntry& entry)>;

enum class ChoiceKind { flash, skip, refuse };

struct FirmwareChoice {
    ChoiceKind kind = ChoiceKind::refuse;
    std::optional<std::string> fw_tag;  // the controller's, when it has one
    // flash: the file to write; skip: the file whose version it is on.
    std::optional<FirmwareFile> file;
    // skip: "already on 1.20"; refuse: why nothing is sent to it.
    std::string reason;
    bool operator==(const FirmwareChoice&) const = default;
};

inline constexpr std::string_view NO_FIRMWARE_FOR_MODEL = "no firmware for model ";
inline constexpr std::string_view NO_FIRMWARE_FOR_THIS_MODEL = "no firmware for this controller's model";
inline constexpr std::string_view ALREADY_ON = "already on ";

class FirmwareChooser {
public:
    // `latest` answers for --latest; by default the maker's server named in
    // the sources, its files kept in the per-user cache. `check` compares a
    // folder's file with its manifest entry.
    explicit FirmwareChooser(FirmwareSources sources, LatestResolver latest = {}, ManifestCheck check = {});

    // The file for one controller (absent: not identified). Safe to call
    // from many threads at once; the server is asked once per tag and a
    // folder's file checked once per tag, before the first controller of
    // that tag gets it.
    FirmwareChoice choose(const std::optional<model::device_info>& controller);

    const FirmwareSources& sources() const { return sources_; }

private:
    std::optional<FirmwareFile> folder_file(const std::string& fw_tag, std::string& refusal);
    std::optional<FirmwareFile> latest_file(const std::string& fw_tag, std::string& refusal);

    FirmwareSources sources_;
    LatestResolver latest_;
    ManifestCheck check_;
    OncePerKey<std::string, LatestFile> latest_by_tag_;
    OncePerKey<std::string, std::optional<std::string>> check_by_tag_;
};

// Whether the guard below can refuse a run of `controllers` controllers
// with these sources: several of them, given only -f and not --any-model.
bool one_file_for_several(const FirmwareSources& sources, std::size_t controllers);

// The guard against one file for several models: for a run of several
// controllers given only -f (and not --any-model) whose identified
// controllers span more than one firmware tag, the one line that names the
// tags with their counts and the options that resolve it. Nothing otherwise.
std::optional<std::string> mixed_models_guard(const FirmwareSources& sources,
                                              std::span<const std::optional<model::device_info>> controllers);

}  // namespace vx::firmware
