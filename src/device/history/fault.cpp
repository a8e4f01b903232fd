/*
 * Maps fault kinds to the names scripts see, and builds the read and write failure messages from a
 * fault's file and reason.
 */
#include "device/history/fault.hpp"

#include <array>
#include <utility>

namespace vx::history {

namespace {

// Each name is spelled like its enumerator.
constexpr std::array<std::pair<FaultKind, std::string_view>, 9> KIND_NAMES{{
    {FaultKind::no_folder, "no_folder"},
    {FaultKind::cannot_open, "cannot_open"},
    {FaultKind::read_only, "read_only"},
    {FaultKind::not_database, "not_database"},
    {FaultKind::not_history, "not_history"},
    {FaultKind::damaged, "damaged"},
    {FaultKind::newer_schema, "newer_schema"},
    {FaultKind::busy, "busy"},
    {FaultKind::io, "io"},
}};

}  // namespace

std::string_view kind_name(FaultKind kind) {
    for (const auto& [known, name] : KIND_NAMES)
        if (known == kind) return name;
    // A kind missing from the table falls back to "io", the catch-all kind.
    return "io";
}

std::string write_failure_text(const Fault& fault) {
    return "the flash history could not be written: " + fault.file.string() + ": " + fault.reason;
}

std::string read_failure_text(const Fault& fault) {
    return "cannot read the flash history " + fault.file.string() + ": " + fault.reason;
}

}  // namespace vx::history
