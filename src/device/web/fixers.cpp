/*
 * Renames and regroups fields of parsed records in place, using take to pull each needed field out
 * of the record.
 */
#include "device/web/fixers.hpp"

#include <array>
#include <string>

#include "common/errors.hpp"
#include "device/model/constants.hpp"

namespace vx::web {

namespace {

using Json = nlohmann::ordered_json;

// Removes a field and returns its value.
Json take(Json& record, const std::string& key) {
    if (!record.is_object()) throw MissingKeyError(key);
    const auto it = record.find(key);
    if (it == record.end()) throw MissingKeyError(key);
    Json value = std::move(*it);
    record.erase(it);
    return value;
}

}  // namespace

void vx25_fix_xml_readings(Json& parsed) {
    Json inputs = Json::array();
    // take removes each key as it goes, so when inp3d is missing, inp1d and inp2d are already gone
    // from the record as MissingKeyError leaves.
    for (const char* key : {"inp1d", "inp2d", "inp3d", "inp4d"}) inputs.push_back(take(parsed, key));
    parsed["digital_inputs"] = std::move(inputs);
}

void vx30_fix_xml_static(Json& parsed) {
    if (!parsed.is_object() || !parsed.contains("hardware_version")) throw MissingKeyError("hardware_version");
    // contains was checked, so operator[] finds the field rather than adding one; any value but
    // "1.0" stays as it is.
    Json& hw = parsed["hardware_version"];
    if (hw == "1.0") hw = model::VX_HW_30;
}

void vx40_fix_version(Json& parsed) {
    Json hw = take(parsed, "hardwareVersion");
    parsed["hardware_version"] = std::move(hw);
    Json sw = take(parsed, "softwareVersion");
    parsed["software_version"] = std::move(sw);
}

}  // namespace vx::web
