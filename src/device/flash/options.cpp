/*
 * Decides whether the summaries name each controller's firmware: in a dry run, or when the
 * chooser's sources are not fallback-only.
 */
#include "device/flash/options.hpp"

#include "device/firmware/selection.hpp"

namespace vx::flash {

bool FlashOptions::names_firmware() const {
    return dry_run || (chooser && !chooser->sources().only_fallback());
}

}  // namespace vx::flash
