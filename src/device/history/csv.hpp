// The history as CSV, written by the rules of the discovery's CSV (RFC 4180
// quoting, the formula guard, one line per record): `history --csv` and the
// window's "Export…" write the same.
#pragma once

#include <span>
#include <string>

#include "device/history/record.hpp"

namespace vx::history {

// A header line of the field names (FIELDS), then one line per record in
// the order given; an unknown value is an empty field.
std::string history_csv(std::span<const FlashRecord> records);

}  // namespace vx::history
