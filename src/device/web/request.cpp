/*
 * Sends GET requests to a controller and turns command names into parsed replies. request escapes
 * the path, adds basic auth and the bounds from controller_request, and rewords transport failures
 * and the statuses 401, 404 and 500 as TaskError; make_reply records the timing and the decoded
 * body. handle_request chains get_path, fill_path, request and parse_reply, so an unknown command
 * fails before anything is sent. get_path, map_xml and fix_parsed read the per-version tables.
 */
#include "device/web/request.hpp"

#include <cmath>
#include <stdexcept>

#include "common/errors.hpp"
#include "device/model/utf8.hpp"

namespace vx::web {

namespace {

// Percent-encodes what may not stand in a URL as it is (blanks, controls,
// bytes beyond ASCII); escapes already there are kept.
std::string quote_path(std::string_view path) {
    // '%' is allowed so that an escape already in the path passes unchanged; every other byte is
    // written as %XX.
    static constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        if (allowed.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The cast to unsigned gives bytes above 127 two hex digits: a space becomes "%20" and
            // the byte 0xE9 becomes "%E9".
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

double ping_ms(std::chrono::duration<double> elapsed) {
    // Seconds times 1e6, rounded, gives whole microseconds, and dividing by 1e3 gives milliseconds
    // with three decimals: 0.0123456 s gives 12345.6, then 12346, then 12.346 ms.
    return std::round(elapsed.count() * 1e6) / 1e3;
}

Reply make_reply(http::Response response) {
    Reply reply;
    reply.ping = ping_ms(response.elapsed);
    // The body is decoded before the next line moves response into _response; response must not be
    // read after that move.
    reply.response = model::decode_utf8_lossy(response.body);
    reply._response = std::move(response);
    return reply;
}

http::Request controller_request() {
    http::Request req;
    // The same number of seconds bounds the connect and each stall while reading; the deadline and
    // the size cap bound the whole exchange whatever the controller sends.
    req.connect_timeout = std::chrono::seconds(OPTIONS.TIMEOUT);
    req.stall_timeout = std::chrono::seconds(OPTIONS.TIMEOUT);
    req.deadline = REQUEST_DEADLINE;
    req.max_reply_bytes = MAX_REPLY_BYTES;
    return req;
}

Reply request(std::string_view ip_address, std::string_view path, std::string_view username,
              std::string_view password, int current_tries, const CancelToken* stop) {
    // The message shows the path unescaped, as the caller wrote it.
    const std::string shown = "GET http://" + std::string(ip_address) + "/" + std::string(path) + " ";
    const auto fail = [&](const std::string& what) -> TaskError { return TaskError("request", shown + what); };

    http::Request req = controller_request();
    req.url = "http://" + std::string(ip_address) + "/" + quote_path(path);
    req.auth = http::BasicAuth{std::string(username), std::string(password)};
    // The progress callback is where this request checks for an interrupt; its InterruptedError is
    // passed on unchanged by the catch below.
    if (stop)
        req.on_progress = [stop](const http::Progress&) {
            if (stop->interrupted()) throw InterruptedError();
        };
    try {
        http::Response response = http::perform(req);
        response.raise_for_status();
        return make_reply(std::move(response));
    } catch (const ConnectTimeoutError&) {
        // A retry is made only while current_tries is below OPTIONS.MAX_RETRIES. With MAX_RETRIES
        // 1 and the start value 1 that handle_request passes, 1 < 1 is false, so the first
        // time-out fails at once.
        if (current_tries < OPTIONS.MAX_RETRIES)
            return request(ip_address, path, username, password, current_tries + 1, stop);
        throw fail("Timed out");
    } catch (const ConnectionError&) {
        throw fail("Connection Error");
    } catch (const InvalidUrlError&) {
        throw fail("Invalid URL");
    } catch (const HttpStatusError& e) {
        switch (e.status) {
            case 401: throw fail("Authorization Error");
            case 404: throw fail("Not Found");
            case 500: throw fail("Server Error");
            // Any other status rethrows the original HttpStatusError instead of a TaskError.
            default: throw;
        }
    } catch (const InterruptedError&) {
        throw;
    } catch (const Error& e) {
        throw fail(std::string("Unexpected Error: ") + e.what());
    }
}

// Copies the text up to each "{}" and then the next parameter: "a/{}/b/{}" with 1 and "x" gives
// "a/1/b/x". When no hole is left, substr with npos copies the rest of the template. Extra
// parameters are ignored.
std::string fill_path(std::string_view path_template, const std::vector<PathParam>& params) {
    std::string out;
    std::size_t next = 0, pos = 0;
    while (true) {
        const std::size_t hole = path_template.find("{}", pos);
        out += path_template.substr(pos, hole - pos);
        if (hole == std::string_view::npos) break;
        if (next == params.size())
            throw std::invalid_argument("too few parameters for the path " + std::string(path_template));
        out += params[next++].text;
        pos = hole + 2;
    }
    return out;
}

Reply handle_request(std::string_view version, std::string_view command, const std::vector<PathParam>& params,
                     std::string_view ip_address, std::string_view username, std::string_view password,
                     bool filter_xml, bool raise_xml_parse, const CancelToken* stop) {
    // An unknown version raises MissingKeyError from get_path, and an unknown command fails here;
    // in both cases nothing is sent.
    const auto path_template = get_path(version, command);
    if (!path_template) throw TaskError("send_command", "Invalid command");
    // The count starts at 1, which is the value the retry limit is compared with.
    Reply reply = request(ip_address, fill_path(*path_template, params), username, password, 1, stop);
    parse_reply(reply, version, command, filter_xml, raise_xml_parse);
    return reply;
}

std::optional<std::string_view> get_path(std::string_view version, std::string_view option_name) {
    const PathTable* table = find_path_table(version);
    if (!table) throw MissingKeyError(std::string(version));
    const PathEntry* entry = find_path(*table, option_name);
    if (!entry) return std::nullopt;
    return entry->path_template;
}

std::optional<FieldEntry> map_xml(std::string_view version, std::string_view xml_name, std::string_view tag) {
    const FieldMap* map = find_field_map(version, xml_name);
    if (!map) return std::nullopt;
    const FieldEntry* entry = find_field(*map, tag);
    if (!entry) return std::nullopt;
    return *entry;
}

nlohmann::ordered_json fix_parsed(std::string_view version, std::string_view path, nlohmann::ordered_json parsed) {
    // When no fixer is registered for the version and path, parsed is returned unchanged.
    if (const Fixer fixer = find_fixer(version, path)) {
        try {
            fixer(parsed);
        } catch (const MissingKeyError&) {
            // The fixer stops at the first field it misses; what it did
            // before stands.
        }
    }
    return parsed;
}

}  // namespace vx::web
