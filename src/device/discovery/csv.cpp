/*
 * Builds the discovery CSV. Each field first gets a guard against formulas, then its control
 * characters are made visible, and it is quoted only when it holds a comma or a quote.
 */
#include "device/discovery/csv.hpp"

#include "device/model/utf8.hpp"

namespace vx::discovery {
namespace {

constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";
constexpr std::string_view NEEDS_QUOTES = ",\"";  // line breaks are escaped already

}  // namespace

std::string csv_field(std::string_view text) {
    // Only the first character decides: "=SUM(A1)" becomes "'=SUM(A1)", while "a=b" is left as it
    // is.
    const bool formula = !text.empty() && FORMULA_STARTS.find(text.front()) != std::string_view::npos;
    const std::string field = (formula ? "'" : "") + model::terminal_safe(text);
    if (field.find_first_of(NEEDS_QUOTES) == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        // Each quote is doubled inside the surrounding quotes, so `say "hi"` becomes `"say
        // ""hi"""`.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string discovery_csv(const std::vector<discovery::device_data>& records) {
    std::string out(CSV_HEADER);
    out += '\n';
    for (const auto& record : records) {
        // This order must match CSV_HEADER column for column.
        const std::string_view fields[] = {record.ip_address, record.name,       record.mac_address,
                                           record.hw_version, record.sw_version, record.device};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out += ',';
            out += csv_field(fields[i]);
        }
        out += '\n';
    }
    return out;
}

}  // namespace vx::discovery
