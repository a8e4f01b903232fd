/*
 * Turns the server's answer for one tag into a ReleaseLookup. Each error that ask_for_latest or
 * release_from_reply raises is caught and its text kept in failure, so a caller gets a release or
 * a reason, not one of these exceptions.
 */
#include "device/firmware/lookup.hpp"

#include "common/errors.hpp"
#include "device/firmware/server.hpp"

namespace vx::firmware {

ReleaseLookup look_up_release(const std::string& fw_tag, const LatestFirmwareSettings& settings) {
    ReleaseLookup lookup;
    try {
        const LatestAnswer answer = ask_for_latest(fw_tag, settings);
        if (!answer.reply) {
            // Only a status-400 refusal marks the tag unpublished. A failed connection leaves the
            // flag false.
            lookup.unpublished = answer.refused;
            lookup.failure = answer.message.value_or("the firmware server has no firmware for " + fw_tag);
            return lookup;
        }
        lookup.release = release_from_reply(fw_tag, *answer.reply);
    } catch (const HttpStatusError& e) {
        // ask_for_latest rethrows every status but 400, so those statuses end up here.
        lookup.failure = std::string("the firmware server answered ") + e.what();
    } catch (const MissingKeyError& e) {
        // These handlers must stay above the Error handler, which would otherwise take any type
        // derived from Error first.
        lookup.failure = "the firmware server's reply has no \"" + e.key + "\"";
    } catch (const Error& e) {  // ValueError: not a JSON object, a malformed member
        lookup.failure = e.what();
    }
    return lookup;
}

}  // namespace vx::firmware
