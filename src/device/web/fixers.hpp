// Fixers: make the parsed records of different generations carry the same
// fields. Each works in place, step by step, and raises MissingKeyError for
// the first field it needs and the record lacks.
#pragma once

#include <nlohmann/json.hpp>

namespace vx::web {

// Moves inp1d..inp4d, in this order, into the sequence "digital_inputs".
void vx25_fix_xml_readings(nlohmann::ordered_json& parsed);

// Old 3.0 boards report their hardware as "1.0".
void vx30_fix_xml_static(nlohmann::ordered_json& parsed);

// Renames hardwareVersion and softwareVersion to the common field names.
void vx40_fix_version(nlohmann::ordered_json& parsed);

}  // namespace vx::web
