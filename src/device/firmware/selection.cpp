/*
 * Chooses a firmware file for each controller from the sources the user gave. choose first looks
 * for a file named for the tag, then the folder's or the server's file, then the fallback.
 * flash_or_skip turns a found file into a flash or a skip. The folder check and the server lookup
 * go through OncePerKey maps, so threads calling choose share one result per tag. This includes a
 * failure, which every later controller of that tag then receives. mixed_models_guard refuses a
 * run when a single -f file would go to controllers of several tags.
 */
#include "device/firmware/selection.hpp"

#include "device/firmware/cache.hpp"
#include "device/firmware/folder.hpp"

namespace vx::firmware {

namespace {

FirmwareChoice flash_or_skip(const model::device_info& controller, FirmwareFile file, bool force) {
    std::optional<std::string> tag = controller.fw_tag;
    // Only a file with a known version can be skipped. For example, a controller on "1.20" given a
    // file of version "1.20" is skipped with "already on 1.20". Files named per tag or by -f have
    // no version, so they are always flashed.
    if (!force && file.version && controller.sw_version == *file.version) {
        std::string reason = std::string(ALREADY_ON) + *file.version;
        return {ChoiceKind::skip, std::move(tag), std::move(file), std::move(reason)};
    }
    return {ChoiceKind::flash, std::move(tag), std::move(file), {}};
}

}  // namespace

FirmwareChooser::FirmwareChooser(FirmwareSources sources, LatestResolver latest, ManifestCheck check)
    : sources_(std::move(sources)), latest_(std::move(latest)), check_(std::move(check)) {
    // A default resolver is built only when none is passed and --latest was given. Its last
    // argument is false for a dry run.
    if (!latest_ && sources_.latest)
        latest_ = LatestFiles(*sources_.latest, firmware_cache_folder(), !sources_.look_up_only);
    if (!check_) check_ = check_against_manifest;
}

std::optional<FirmwareFile> FirmwareChooser::folder_file(const std::string& fw_tag, std::string& refusal) {
    const FirmwareFolder& folder = *sources_.folder;
    const ManifestEntry* entry = folder.manifest.find(fw_tag);
    if (!entry) return std::nullopt;
    // The check runs once per tag, and its result is cached, mismatch included.
    const auto mismatch = check_by_tag_.get(fw_tag, [&] { return check_(folder.path, *entry); });
    if (mismatch) {
        refusal = *mismatch;
        return std::nullopt;
    }
    return FirmwareFile{folder.path / entry->file, entry->version};
}

std::optional<FirmwareFile> FirmwareChooser::latest_file(const std::string& fw_tag, std::string& refusal) {
    const LatestFile latest = latest_by_tag_.get(fw_tag, [&] { return latest_(fw_tag); });
    // An unpublished tag leaves refusal empty, so choose falls through to the fallback file. Any
    // other failure refuses the controller.
    if (!latest.file && !latest.unpublished)
        refusal = "the newest firmware for " + fw_tag + " could not be fetched: " + latest.failure;
    return latest.file;
}

FirmwareChoice FirmwareChooser::choose(const std::optional<model::device_info>& controller) {
    const std::optional<std::string> tag = controller ? controller->fw_tag : std::nullopt;
    if (tag) {
        if (const auto named = sources_.per_tag.find(*tag); named != sources_.per_tag.end())
            return {ChoiceKind::flash, tag, FirmwareFile{named->second, std::nullopt}, {}};

        std::string refusal;
        std::optional<FirmwareFile> file;
        // A folder takes priority: when both a folder and --latest are given, the server is not
        // consulted.
        if (sources_.folder)
            file = folder_file(*tag, refusal);
        else if (sources_.latest)
            file = latest_file(*tag, refusal);
        if (file) return flash_or_skip(*controller, std::move(*file), sources_.force);
        // A file that failed its check, or a download that failed, is not
        // replaced by the file for the rest: that one is for other models.
        if (!refusal.empty()) return {ChoiceKind::refuse, tag, std::nullopt, std::move(refusal)};
    }
    if (sources_.fallback)
        return {ChoiceKind::flash, tag, FirmwareFile{*sources_.fallback, std::nullopt}, {}};
    // An unidentified controller, or one without a tag, gets the fallback or this refusal.
    return {ChoiceKind::refuse, tag, std::nullopt,
            tag ? std::string(NO_FIRMWARE_FOR_MODEL) + *tag : std::string(NO_FIRMWARE_FOR_THIS_MODEL)};
}

bool one_file_for_several(const FirmwareSources& sources, std::size_t controllers) {
    // Needs two or more controllers, only -f given, a fallback set and no --any-model.
    return controllers >= 2 && sources.only_fallback() && !sources.any_model && sources.fallback;
}

std::optional<std::string> mixed_models_guard(
    const FirmwareSources& sources, std::span<const std::optional<model::device_info>> controllers) {
    if (!one_file_for_several(sources, controllers.size())) return std::nullopt;
    std::map<std::string, int, std::less<>> count_by_tag;
    for (const auto& controller : controllers)
        if (controller && controller->fw_tag) ++count_by_tag[*controller->fw_tag];
    if (count_by_tag.size() < 2) return std::nullopt;

    std::string counts;
    // The map is ordered, so tags are listed sorted; tags A×3 and B×1 give "2 firmware tags (A: 3,
    // B: 1)".
    for (const auto& [tag, count] : count_by_tag)
        counts += (counts.empty() ? "" : ", ") + tag + ": " + std::to_string(count);
    return "the controllers are of " + std::to_string(count_by_tag.size()) + " firmware tags (" + counts +
           ") and -f names one file: give each tag its file with --firmware-for TAG=FILE, --firmware-dir DIR "
           "or "
           "--latest, or add --any-model to write " +
           sources.fallback->filename().string() + " into all of them";
}

}  // namespace vx::firmware
