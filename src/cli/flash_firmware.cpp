/*
 * Connects -f and the per-model source options to a run's FlashOptions: it demands some firmware,
 * says when controllers must be identified, and gives a fleet run its FirmwareChooser.
 */
#include "cli/flash_firmware.hpp"

#include <memory>
#include <optional>
#include <string>

#include "device/firmware/selection.hpp"

namespace vx::cli {

void require_firmware(const CLI::Option& firmware_option, const FirmwareSourceOptions& sources) {
    if (firmware_option.count() == 0 && !sources.per_model())
        throw CLI::RequiredError(firmware_option.get_name());
}

bool chooses_per_controller(const FirmwareSourceOptions& sources) {
    return sources.per_model() || sources.dry_run;
}

void set_firmware_choice(flash::FlashOptions& run, const FirmwareSourceOptions& sources,
                         const CLI::Option& firmware_option) {
    const std::optional<std::string> fallback =
        firmware_option.count() > 0 ? std::optional<std::string>(run.firmware) : std::nullopt;
    firmware::FirmwareSources checked = checked_firmware_sources(sources, fallback);
    // The sources are checked even for a single flash, so bad options fail it too. Only a fleet
    // run gets the chooser and the dry-run flag.
    if (!run.fleet) return;
    run.chooser = std::make_shared<firmware::FirmwareChooser>(std::move(checked));
    run.dry_run = sources.dry_run;
}

}  // namespace vx::cli
