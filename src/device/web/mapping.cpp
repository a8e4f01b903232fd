/*
 * Holds the static tables for each controller generation and the lookups over them. A path table
 * maps a command to a URL template, a field map maps an XML tag to a record field and the
 * converter for its text, and a fixer is chosen by version and command together. Lookups go
 * version to table, command to entry, tag to field, each a linear search returning nullptr on no
 * match, so every step must be checked. Generations that share data are bound by reference to one
 * table, so editing it changes both.
 */
#include "device/web/mapping.hpp"

#include <algorithm>

#include "device/model/constants.hpp"
#include "device/web/fixers.hpp"

namespace vx::web {

namespace {

// ------------------------------------------------------------------ paths

constexpr PathEntry vx40_paths[] = {
    {"version", "api/v1/read/set/?generalConfig"},
};

// A template needs one parameter per "{}": "inpa.cgi?sensor={}{}" takes two, "outs.cgi?out=out{}"
// takes one.
constexpr PathEntry vx35_paths[] = {
    {"xml_readings", "xml/ix.xml"},
    {"xml_mac", "xml/st.xml"},
    {"xml_static", "xml/stat.xml"},
    {"xml_ds", "xml/ds.xml"},
    {"out", "outs.cgi?out=out{}"},
    {"inpa_sensor", "inpa.cgi?sensor={}{}"},
    {"set_out", "outs.cgi?out{}={}"},
    {"set_pwmd", "stm.cgi?pwmd={}{}"},
    {"set_pwm", "outs.cgi?pwm{}={}"},
    {"outs_cgi", "outs.cgi?{}"},
    {"stm_cgi", "stm.cgi?{}"},
    {"inpa_cgi", "inpa.cgi?{}"},
    {"reset_to_defaults", "stm.cgi?eeprom_reset=1"},
};

// Shared by 2.5 and 2.0 through VX_20_PATHS; it has ind_cgi but no xml_ds, inpa or pwm commands,
// so find_path returns nullptr for those.
constexpr PathEntry vx25_paths[] = {
    {"xml_readings", "st0.xml"},
    {"xml_mac", "board.xml"},
    {"xml_static", "st2.xml"},
    {"out", "outs.cgi?out={}"},
    {"set_out", "outs.cgi?out{}={}"},
    {"outs_cgi", "outs.cgi?{}"},
    {"ind_cgi", "ind.cgi?{}"},
};

// ------------------------------------------------------------- XML fields

constexpr TagEntry vx35_readings[] = {
    {"vin", {"vin", float_div100}},
    {"out0", {"output0", text_to_int}},
    {"out1", {"output1", text_to_int}},
    {"out2", {"output2", text_to_int}},
    {"out3", {"output3", text_to_int}},
    {"out4", {"output4", text_to_int}},
    {"out5", {"output5", text_to_int}},
    {"pwm", {"pwm", strint_to_int_array<4>}},
    {"inpp1", {"inp1", float_div100}},
    {"inpp2", {"inp2", float_div100}},
    {"inpp3", {"inp3", float_div100}},
    {"inpp4", {"inp4", float_div100}},
    {"inpp5", {"inp5", float_div100}},
    {"inpp6", {"inp6", float_div100}},
    {"ind", {"digital_inputs", strint_to_int_array<4>}},
    {"dth0", {"bmp_temperature", float_div10}},
    {"ds1", {"ds_temperature", float_div10}},
};

constexpr TagEntry vx35_mac[] = {
    {"ip4", {"MAC", text_as_is}},
    {"auth", {"auth", text_to_int}},
    {"upgr", {"upgrade", text_to_int}},
    {"userpass", {"userpass", text_as_is}},
};

// senssel text such as "1*0*2" becomes [1, 0, 2]; hw stays text here, and for xml_static
// vx30_fix_xml_static then replaces "1.0" with model::VX_HW_30.
constexpr TagEntry vx35_static[] = {
    {"hw", {"hardware_version", text_as_is}},
    {"sw", {"software_version", text_as_is}},
    {"pwmf0", {"pwm_frequency0", text_to_int}},
    {"pwmf1", {"pwm_frequency1-3", text_to_int}},
    {"pwmd0", {"pwm0_duty", text_to_int}},
    {"pwmd1", {"pwm1_duty", text_to_int}},
    {"pwmd2", {"pwm2_duty", text_to_int}},
    {"pwmd3", {"pwm3_duty", text_to_int}},
    {"senssel", {"analog_sensors", strsplit_to_int_array}},
};

constexpr TagEntry vx35_ds[] = {
    {"dsid", {"ds_read", text_as_is}},
    {"dsid1", {"ds_write", text_as_is}},
};

// The di tags give 1 only for exactly "up"; their fields inp1d..inp4d are gathered into
// digital_inputs by vx25_fix_xml_readings, so these names must match the keys that fixer takes.
// ia17 and ia18 land in inp4d_ia17 and inp4d_ia18, which it leaves alone.
constexpr TagEntry vx25_readings[] = {
    {"out0", {"output0", text_to_int}},
    {"out1", {"output1", text_to_int}},
    {"out2", {"output2", text_to_int}},
    {"out3", {"output3", text_to_int}},
    {"out4", {"output4", text_to_int}},
    {"out5", {"output5", text_to_int}},
    {"di0", {"inp1d", up_to_int}},
    {"di1", {"inp2d", up_to_int}},
    {"di2", {"inp3d", up_to_int}},
    {"di3", {"inp4d", up_to_int}},
    {"ia0", {"board temp", float_div10}},
    {"ia1", {"vin", float_div10}},
    {"ia2", {"inp1", float_div100}},
    {"ia3", {"inp2", float_div100}},
    {"ia4", {"inp3", float_div10}},
    {"ia5", {"inp4", float_div100}},
    {"ia6", {"inp5", float_div10}},
    {"ia7", {"ds_temperature", float_div10}},
    {"ia8", {"inp7", float_div10}},
    {"ia9", {"inp8", float_div10}},
    {"ia10", {"inp9", float_div10}},
    {"ia11", {"inp10", float_div10}},
    {"ia12", {"inp11", float_div10}},
    {"ia13", {"dth22 temp", float_div10}},
    {"ia14", {"dth22 hum", float_div10}},
    {"ia15", {"P", float_div1000}},
    {"ia16", {"P*t", float_div1000}},
    {"ia17", {"inp4d_ia17", float_div1000}},
    {"ia18", {"inp4d_ia18", float_div1000}},
    {"ia19", {"diff", float_div10}},
};

constexpr TagEntry vx25_mac[] = {
    {"b6", {"MAC", text_as_is}},
    {"ds", {"ds_read", text_as_is}},
};

// hw carries only the minor digit: "5" becomes "2.5" through minor_to_hw2.
constexpr TagEntry vx25_static[] = {
    {"hw", {"hardware_version", minor_to_hw2}},
    {"ver", {"software_version", text_as_is}},
    {"r6", {"out0 name", text_as_is}},
    {"r7", {"out1 name", text_as_is}},
    {"r8", {"out2 name", text_as_is}},
    {"r9", {"out3 name", text_as_is}},
    {"r10", {"out4 name", text_as_is}},
    {"r11", {"out5 name", text_as_is}},
    {"k7", {"inp1 x", float_div10}},
    {"k8", {"inp4 x", float_div10}},
    {"k9", {"inp5 x", float_div10}},
};

// Keyed by the same command names as vx35_paths, so one name selects both the page to fetch and
// how to read its tags.
constexpr CommandFields vx35_maps[] = {
    {"xml_readings", vx35_readings},
    {"xml_mac", vx35_mac},
    {"xml_static", vx35_static},
    {"xml_ds", vx35_ds},
};

constexpr CommandFields vx25_maps[] = {
    {"xml_readings", vx25_readings},
    {"xml_mac", vx25_mac},
    {"xml_static", vx25_static},
};

// The first match wins, so a repeated key hides later rows; key_of picks the column compared,
// letting one search serve every table.
template <typename Row>
const Row* find_row(std::span<const Row> rows, auto key_of, std::string_view key) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return key_of(row) == key; });
    return it == rows.end() ? nullptr : &*it;
}

}  // namespace

const PathTable VX_40_PATHS{vx40_paths};
const PathTable VX_35_PATHS{vx35_paths};
// A reference, not a copy: the 3.0 row in paths_by_version resolves to the same PathTable object
// as 3.5+.
const PathTable& VX_30_PATHS = VX_35_PATHS;
const PathTable VX_25_PATHS{vx25_paths};
const PathTable& VX_20_PATHS = VX_25_PATHS;

const VersionFieldMaps VX_35_XML_MAP{vx35_maps};
const VersionFieldMaps& VX_30_XML_MAP = VX_35_XML_MAP;
const VersionFieldMaps VX_25_XML_MAP{vx25_maps};
const VersionFieldMaps& VX_20_XML_MAP = VX_25_XML_MAP;

namespace {

const VersionPaths paths_by_version[] = {
    {model::VX_HW_40, VX_40_PATHS}, {model::VX_HW_35, VX_35_PATHS}, {model::VX_HW_30, VX_30_PATHS},
    {model::VX_HW_25, VX_25_PATHS}, {model::VX_HW_20, VX_20_PATHS},
};

const VersionFields fields_by_version[] = {
    {model::VX_HW_35, VX_35_XML_MAP},
    {model::VX_HW_30, VX_30_XML_MAP},
    {model::VX_HW_25, VX_25_XML_MAP},
    {model::VX_HW_20, VX_20_XML_MAP},
};

// The 3.5+ row reuses vx30_fix_xml_static, so 3.5+ records reporting "1.0" are relabelled
// model::VX_HW_30 as well.
constexpr FixerEntry fixers[] = {
    {model::VX_HW_40, "version", vx40_fix_version},
    {model::VX_HW_35, "xml_static", vx30_fix_xml_static},
    {model::VX_HW_30, "xml_static", vx30_fix_xml_static},
    {model::VX_HW_25, "xml_readings", vx25_fix_xml_readings},
    {model::VX_HW_20, "xml_readings", vx25_fix_xml_readings},
};

}  // namespace

const std::span<const VersionPaths> PATHS{paths_by_version};
const std::span<const VersionFields> XML_MAP{fields_by_version};
const std::span<const FixerEntry> XML_FIXER{fixers};

const PathTable* find_path_table(std::string_view version) {
    const auto* row = find_row(PATHS, [](const VersionPaths& r) { return r.version; }, version);
    return row ? &row->paths : nullptr;
}

const PathEntry* find_path(const PathTable& table, std::string_view command) {
    return find_row(table, [](const PathEntry& r) { return r.command; }, command);
}

// Two steps: version to that generation's maps, then command to its fields; a version with no XML
// row, such as 4.0, stops at the first.
const FieldMap* find_field_map(std::string_view version, std::string_view command) {
    const auto* maps = find_row(XML_MAP, [](const VersionFields& r) { return r.version; }, version);
    if (!maps) return nullptr;
    const auto* row = find_row(maps->maps, [](const CommandFields& r) { return r.command; }, command);
    return row ? &row->fields : nullptr;
}

const FieldEntry* find_field(const FieldMap& map, std::string_view tag) {
    const auto* row = find_row(map, [](const TagEntry& r) { return r.tag; }, tag);
    return row ? &row->field : nullptr;
}

// Version and command must both match, so a fixer runs only on the command it reshapes, such as
// xml_readings on 2.5.
Fixer find_fixer(std::string_view version, std::string_view command) {
    for (const auto& row : XML_FIXER)
        if (row.version == version && row.command == command) return row.fixer;
    return nullptr;
}

}  // namespace vx::web
