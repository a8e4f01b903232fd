/*
 * Turns record fields into text through FIELDS. field_text visits the field's member pointer,
 * reads that member and formats numbers with to_chars. is_failure classifies an outcome word.
 */
#include "device/history/record.hpp"

#include <charconv>
#include <system_error>

namespace vx::history {

namespace {

template <class Number>
std::string number_text(Number value) {
    // 32 bytes hold any int64 and the shortest exact form of a double. If to_chars ran out of
    // room, the result would be an empty text.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// Any word other than flashed or skipped counts as a failure, including words outside the OUTCOME_
// values.
bool is_failure(std::string_view outcome) { return outcome != OUTCOME_FLASHED && outcome != OUTCOME_SKIPPED; }

std::optional<std::string> field_text(const FlashRecord& record, const Field& field) {
    return std::visit(Overloaded{
                          [&](TextMember member) -> std::optional<std::string> { return record.*member; },
                          [&](OptionalTextMember member) { return record.*member; },
                          [&](IntegerMember member) -> std::optional<std::string> {
                              if (!(record.*member)) return std::nullopt;
                              return number_text(*(record.*member));
                          },
                          [&](RealMember member) -> std::optional<std::string> {
                              if (!(record.*member)) return std::nullopt;
                              return number_text(*(record.*member));
                          },
                      },
                      field.member);
}

}  // namespace vx::history
