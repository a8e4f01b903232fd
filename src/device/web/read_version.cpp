/*
 * Identifies a controller by asking each hardware generation's version page in turn, oldest first,
 * through handle_request. first_answer holds that loop: a TaskError from one try is recorded and
 * the next generation is asked, while any other exception leaves at once. read_version drops the
 * recorded failures and returns none when no page answered; identify_device picks one of them to
 * raise.
 */
#include "device/web/read_version.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "common/errors.hpp"
#include "device/model/constants.hpp"
#include "device/web/request.hpp"

namespace vx::web {

namespace {

struct IdentificationTry {
    std::string_view version;
    std::string_view command;
};

// Oldest generation first: a 2.x board answers its own page quickly, and
// newer ones answer 404 there.
constexpr std::array<IdentificationTry, 3> IDENTIFICATION_TRIES = {{
    {model::VX_HW_25, "xml_static"},
    {model::VX_HW_35, "xml_static"},
    {model::VX_HW_40, "version"},
}};

// A JSON string gives its contents and any other value its JSON text, so the number 4 gives "4". A
// missing key, or a reply that is not an object, raises MissingKeyError.
std::string text_field(const nlohmann::ordered_json& parsed, const char* key) {
    if (!parsed.is_object() || !parsed.contains(key)) throw MissingKeyError(key);
    const auto& value = parsed.at(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Each generation's page in turn; the failures of the tries that found no
// page are kept in `failures`, in order.
std::optional<model::device_info> first_answer(std::string_view ip_address, std::string_view username,
                                               std::string_view password, const CancelToken* stop,
                                               std::vector<TaskError>& failures) {
    for (const auto& attempt : IDENTIFICATION_TRIES) {
        Reply reply;
        try {
            // raise_xml_parse turns an unreadable page into a TaskError, so it is recorded like a
            // missing page and the next generation is tried.
            reply = handle_request(attempt.version, attempt.command, {}, ip_address, username, password,
                                   /*filter_xml=*/true, /*raise_xml_parse=*/true, stop);
        } catch (const TaskError& failure) {
            failures.push_back(failure);
            continue;
        }
        // A page that was read but gave no fields is raised, not skipped.
        if (!reply.parsed) throw MissingKeyError("parsed");
        const std::string sw = text_field(*reply.parsed, "software_version");
        const std::string hw = text_field(*reply.parsed, "hardware_version");
        // The first page that yields both versions decides, and later generations are not asked.
        return model::get_device_info(sw, hw);
    }
    return std::nullopt;
}

// request words a 404 as "... Not Found"; here that only means the board is of another generation.
bool page_missing(const TaskError& failure) { return failure.message.ends_with(" Not Found"); }

}  // namespace

std::optional<model::device_info> read_version(std::string_view ip_address, std::string_view username,
                                               std::string_view password, const CancelToken* stop) {
    std::vector<TaskError> failures;
    return first_answer(ip_address, username, password, stop, failures);
}

model::device_info identify_device(std::string_view ip_address, std::string_view username,
                                   std::string_view password, const CancelToken* stop) {
    std::vector<TaskError> failures;
    if (auto info = first_answer(ip_address, username, password, stop, failures)) return *info;
    // The first failure that is not a 404 is raised, so [Not Found, Timed out, Not Found] raises
    // the time-out, and three 404s raise the last one. failures cannot be empty here, because
    // first_answer returns none only after each of the three tries threw.
    const auto telling = std::find_if(failures.begin(), failures.end(), std::not_fn(page_missing));
    throw telling != failures.end() ? *telling : failures.back();
}

}  // namespace vx::web
