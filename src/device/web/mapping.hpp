// The controllers' web vocabulary per hardware generation: the request path
// of every command, the fields of the XML pages with their converters, and
// the fixers that make records of different generations alike.
//
// Tables are keyed by the hardware version keys "4.0", "3.5+", "3.0", "2.5"
// and "2.0". Generations that share a table share the very same data.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "device/web/converters.hpp"

namespace vx::web {

// ------------------------------------------------------------------ paths

// A path relative to the controller's root, with its query; each "{}" is a
// placeholder filled from the call's parameters, left to right.
struct PathEntry {
    std::string_view command;
    std::string_view path_template;
};
using PathTable = std::span<const PathEntry>;

extern const PathTable VX_40_PATHS;
extern const PathTable VX_35_PATHS;
extern const PathTable& VX_30_PATHS;
extern const PathTable VX_25_PATHS;
extern const PathTable& VX_20_PATHS;

struct VersionPaths {
    std::string_view version;
    const PathTable& paths;
};
extern const std::span<const VersionPaths> PATHS;

// ------------------------------------------------------------- XML fields

struct FieldEntry {
    std::string_view name;  // the field name in the parsed record
    Converter format;       // applied to the element's text
};
struct TagEntry {
    std::string_view tag;
    FieldEntry field;
};
using FieldMap = std::span<const TagEntry>;

struct CommandFields {
    std::string_view command;
    FieldMap fields;
};
using VersionFieldMaps = std::span<const CommandFields>;

extern const VersionFieldMaps VX_35_XML_MAP;
extern const VersionFieldMaps& VX_30_XML_MAP;
extern const VersionFieldMaps VX_25_XML_MAP;
extern const VersionFieldMaps& VX_20_XML_MAP;

struct VersionFields {
    std::string_view version;
    const VersionFieldMaps& maps;
};
// "4.0" answers in JSON and has no entry.
extern const std::span<const VersionFields> XML_MAP;

// ----------------------------------------------------------------- fixers

// Reshapes a parsed record in place; raises MissingKeyError for a field it
// needs and the record lacks, with the steps before it already done.
using Fixer = void (*)(nlohmann::ordered_json& parsed);

struct FixerEntry {
    std::string_view version;
    std::string_view command;
    Fixer fixer;
};
extern const std::span<const FixerEntry> XML_FIXER;

// ---------------------------------------------------------------- lookups

// nullptr where the table has no such key.
const PathTable* find_path_table(std::string_view version);
const PathEntry* find_path(const PathTable& table, std::string_view command);
const FieldMap* find_field_map(std::string_view version, std::string_view command);
const FieldEntry* find_field(const FieldMap& map, std::string_view tag);
Fixer find_fixer(std::string_view version, std::string_view command);

}  // namespace vx::web
