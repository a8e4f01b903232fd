/*
 * Renders flash records for `history`. history_table builds one RecordRow per record, measures
 * every column in code points over its heading and all cells, and lines them up with table_line.
 * history_json turns each record into an ordered object by walking history::FIELDS and writes one
 * array through json_text.
 */
#include "cli/history_output.hpp"

#include <algorithm>
#include <vector>

#include "cli/json_output.hpp"
#include "cli/output.hpp"
#include "device/history/row.hpp"

namespace vx::cli {

namespace {

constexpr std::size_t COLUMN_GAP = 2;

// Every cell but the last is padded to its width plus COLUMN_GAP. With widths {3,5} and cells
// "ab", "x" the line is "ab   x\n".
std::string table_line(const std::array<std::string_view, history::ROW_HEADINGS.size()>& cells,
                       const std::array<std::size_t, history::ROW_HEADINGS.size()>& widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
        line += i + 1 < cells.size() ? pad_right(cells[i], widths[i] + COLUMN_GAP) : std::string(cells[i]);
    // Trailing blanks left by empty last cells are cut. A line of spaces only becomes just "\n",
    // because npos + 1 wraps to 0.
    line.erase(line.find_last_not_of(' ') + 1);
    return line + '\n';
}

}  // namespace

std::string history_table(std::span<const history::FlashRecord> records) {
    std::vector<history::RecordRow> rows;
    rows.reserve(records.size());
    for (const auto& record : records) rows.push_back(history::record_row(record));
    std::array<std::size_t, history::ROW_HEADINGS.size()> widths{};
    // Widths start at the heading widths, so a column is never narrower than its heading, even
    // with no records.
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = model::code_point_count(history::ROW_HEADINGS[i]);
    for (const auto& row : rows) {
        const auto cells = row.cells();
        for (std::size_t i = 0; i < widths.size(); ++i)
            widths[i] = std::max(widths[i], model::code_point_count(cells[i]));
    }
    std::string table = table_line(history::ROW_HEADINGS, widths);
    for (const auto& row : rows) table += table_line(row.cells(), widths);
    return table;
}

nlohmann::ordered_json history_object(const history::FlashRecord& record) {
    nlohmann::ordered_json object;
    for (const history::Field& field : history::FIELDS) {
        // Text members are written as they are. Every other member kind is an optional that
        // becomes null when empty.
        std::visit(history::Overloaded{
                       [&](history::TextMember member) { object[std::string(field.name)] = record.*member; },
                       [&](auto member) {
                           const auto& value = record.*member;
                           object[std::string(field.name)] =
                               value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
                       },
                   },
                   field.member);
    }
    return object;
}

std::string history_json(std::span<const history::FlashRecord> records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& record : records) array.push_back(history_object(record));
    return json_text(array) + '\n';
}

}  // namespace vx::cli
