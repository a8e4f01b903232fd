// Any datagram, as a reply to the discovery query; and any record, as the
// command line writes it for a terminal (the table) and for scripts (JSON
// and CSV).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json_output.hpp"
#include "cli/output.hpp"
#include "device/discovery/csv.hpp"
#include "device/discovery/reply.hpp"
#include "device/model/utf8.hpp"

namespace {

// RFC 4180 rows; none when the text is not well-formed CSV.
std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            for (++pos;; ++pos) {
                if (pos >= text.size()) return std::nullopt;  // quote never closed
                if (text[pos] != '"') {
                    field += text[pos];
                } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
                    field += '"';
                    ++pos;
                } else {
                    ++pos;
                    break;
                }
            }
            if (pos < text.size() && text[pos] != ',' && text[pos] != '\n') return std::nullopt;
            continue;
        }
        if (text[pos] == ',' || text[pos] == '\n') {
            row.push_back(std::move(field));
            field.clear();
            if (text[pos] == '\n') rows.push_back(std::move(row)), row.clear();
        } else {
            field += text[pos];
        }
        ++pos;
    }
    if (!row.empty() || !field.empty()) return std::nullopt;  // every row ends with a line feed
    return rows;
}

// Each field as the CSV writer must have kept it: valid UTF-8 on one line,
// whatever drives a terminal escaped, maybe guarded against formulas.
bool kept(const std::string& written, const std::string& original) {
    const std::string shown = vx::cli::terminal_safe(original);
    return written == shown || written == "'" + shown;
}

// Safe to show on a terminal: valid UTF-8 holding no control character and
// nothing that reorders or hides text, but for line feeds where allowed.
bool terminal_clean(std::string_view text, bool line_feeds = false) {
    if (vx::model::decode_utf8_lossy(text) != text) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = vx::model::next_code_point(text, pos);
        if (vx::model::is_terminal_unsafe(c) && !(line_feeds && c == '\n')) return false;
    }
    return true;
}

void check_writers(const std::vector<vx::discovery::device_data>& records) {
    const std::string json = vx::cli::discovery_json(records);
    if (!terminal_clean(json, /*line_feeds=*/true)) __builtin_trap();
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != records.size()) __builtin_trap();
    // The escapes that keep it clean change nothing a script reads.
    nlohmann::ordered_json plain = nlohmann::ordered_json::array();
    for (const auto& record : records) plain.push_back(vx::cli::discovery_object(record));
    const auto unescaped = plain.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (parsed != nlohmann::json::parse(unescaped)) __builtin_trap();
    for (const auto& record : records)
        if (!terminal_clean(vx::cli::discovery_line(record))) __builtin_trap();

    const auto rows = read_csv(vx::discovery::discovery_csv(records));
    if (!rows || rows->size() != records.size() + 1) __builtin_trap();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& row = (*rows)[i + 1];
        if (row.size() != 6 || !kept(row[1], records[i].name) || !kept(row[5], records[i].device)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    std::vector<vx::discovery::device_data> records;
    if (auto record = vx::discovery::parse_discovery_reply(datagram, "10.0.0.2", "10.0.0.1")) {
        // Whatever was accepted is valid UTF-8 and keeps its promises.
        const std::string again =
            vx::model::decode_utf8_lossy(record->name + record->sw_version + record->hw_version);
        if (again != record->name + record->sw_version + record->hw_version) __builtin_trap();
        if (record->mac_address.find('-') != std::string::npos) __builtin_trap();
        records.push_back(*record);
    }
    // The same bytes, undecoded, as every text field of a record: the
    // writers must cope with whatever a record holds.
    vx::discovery::device_data raw;
    raw.ip_address = raw.name = raw.mac_address = raw.hw_version = raw.sw_version = raw.device = std::string(datagram);
    raw.fw_tag = raw.fw_changelog = raw.local_address = std::string(datagram);
    records.push_back(raw);
    check_writers(records);
    return 0;
}
