// The parse step of handle_request on any reply body: XML or JSON through the
// field maps, converters and fixers of every generation and command.
//
// Input: byte 0 picks the generation and command, byte 1 the Content-Type
// and the two flags; the rest is the body, and also the reason text of an
// error status, which must be shown on a terminal without driving it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.hpp"
#include "device/model/utf8.hpp"
#include "device/web/request.hpp"

namespace {

struct Target {
    const char* version;
    const char* command;
};

constexpr Target targets[] = {
    {"4.0", "version"},         {"3.5+", "xml_readings"}, {"3.5+", "xml_mac"},  {"3.5+", "xml_static"},
    {"3.5+", "xml_ds"},         {"3.0", "xml_static"},    {"2.5", "xml_readings"}, {"2.5", "xml_mac"},
    {"2.5", "xml_static"},      {"2.0", "xml_readings"},  {"3.5+", "set_out"},     {"9.9", "none"},
};

constexpr const char* content_types[] = {"text/xml", "application/json", "text/xml; charset=utf-8", "text/html"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Target& target = targets[data[0] % std::size(targets)];
    const uint8_t flags = data[1];

    vx::http::Response response;
    response.status = 200;
    response.headers.add("Content-Type", content_types[flags % std::size(content_types)]);
    response.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    vx::web::Reply reply = vx::web::make_reply(std::move(response));

    const bool filter_xml = flags & 0x10;
    const bool raise_xml_parse = flags & 0x20;
    try {
        vx::web::parse_reply(reply, target.version, target.command, filter_xml, raise_xml_parse);
        if (reply.parsed) (void)reply.parsed->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const vx::TaskError& e) {
        if (!raise_xml_parse || e.name != "handle_xml") __builtin_trap();
    } catch (const vx::MissingKeyError&) {
        // A Content-Type that is neither of the two.
    }

    const std::string shown = vx::model::terminal_safe(vx::HttpStatusError(403, reply._response.body).what());
    if (vx::model::decode_utf8_lossy(shown) != shown) __builtin_trap();
    for (std::size_t pos = 0; pos < shown.size();)
        if (vx::model::is_terminal_unsafe(vx::model::next_code_point(shown, pos))) __builtin_trap();
    return 0;
}
