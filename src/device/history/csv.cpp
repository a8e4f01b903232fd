/*
 * Builds the history CSV from the FIELDS table: a header line of field names, then each record's
 * fields through field_text and csv_field.
 */
#include "device/history/csv.hpp"

#include "device/discovery/csv.hpp"

namespace vx::history {

std::string history_csv(std::span<const FlashRecord> records) {
    std::string out;
    for (const Field& field : FIELDS) {
        // Comparing addresses puts a comma before every field but the first.
        if (&field != &FIELDS.front()) out += ',';
        out += field.name;
    }
    out += '\n';
    for (const FlashRecord& record : records) {
        for (const Field& field : FIELDS) {
            if (&field != &FIELDS.front()) out += ',';
            out += discovery::csv_field(field_text(record, field).value_or(""));
        }
        out += '\n';
    }
    return out;
}

}  // namespace vx::history
