// The tables that identify a controller. Data only; device_info.cpp reads them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "device/model/constants.hpp"

namespace vx::model::identification {

// Software version numbers (digit, full stop, digits) of the generations
// that do not report their hardware, normalised without trailing zeros.
struct DetectionRow {
    std::span<const std::string_view> numbers;
    std::string_view hw_version;
};

inline constexpr std::string_view HW20_CONTROLLER_NUMBERS[] = {"2.0",  "2.03", "2.07", "2.09", "3.03",
                                                               "3.06", "3.1",  "3.13", "3.15", "3.18"};
inline constexpr std::string_view HW20_QZ_NUMBERS[] = {"6.0", "6.09", "6.1", "6.12"};
inline constexpr std::string_view HW25_QZ_NUMBERS[] = {"6.15"};
inline constexpr std::string_view HW25_CONTROLLER_NUMBERS[] = {"2.01", "3.01", "3.02"};

inline constexpr DetectionRow DETECTION[] = {
    {HW20_CONTROLLER_NUMBERS, VX_HW_20},
    {HW20_QZ_NUMBERS, VX_HW_20},
    {HW25_QZ_NUMBERS, VX_HW_25},
    {HW25_CONTROLLER_NUMBERS, VX_HW_25},
};

// The first rule whose conditions all hold decides. An empty list or suffix
// is no condition; texts are compared whole and exactly, the suffix
// case-sensitively.
struct IdentificationRule {
    std::span<const std::string_view> hw_versions;
    std::span<const std::string_view> sw_versions;
    std::string_view sw_suffix;
    std::string_view device;
    std::optional<std::string_view> fw_tag;
    bool http_update;
};

inline constexpr std::string_view HW_20[] = {"2.0"};
inline constexpr std::string_view HW_25[] = {"2.5"};
inline constexpr std::string_view HW_3X[] = {"3.5", "3.6", "3.7", "3.8"};
inline constexpr std::string_view HW_30[] = {"3.0"};
inline constexpr std::string_view HW_40[] = {"4.0"};
inline constexpr std::string_view HW_PELTO[] = {"1.0", "1.1"};
inline constexpr std::string_view QZ_ON_HW20[] = {"6.00", "6.09", "6.10", "6.12a", "6.12"};
inline constexpr std::string_view QZ_ON_HW25[] = {"6.15"};

inline constexpr IdentificationRule RULES[] = {
    {HW_20, QZ_ON_HW20, "", QZ, std::nullopt, false},
    {HW_20, {}, "", VX, "vx20", false},
    {HW_25, QZ_ON_HW25, "", QZ, std::nullopt, false},
    {HW_25, {}, "", VX, "vx25", false},
    {HW_3X, {}, "qz", QZ, std::nullopt, false},
    {HW_3X, {}, "tamo", TAMO, std::nullopt, false},
    {HW_3X, {}, "", VX, "vx35", false},
    {HW_30, {}, "", VX, "vx30", false},
    {HW_40, {}, "", VX, "vx40", true},
    {HW_PELTO, {}, "Pelto", PELTO, "pelto", true},
};

}  // namespace vx::model::identification
