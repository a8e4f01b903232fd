// The parse step of handle_request: a reply's body into named fields.
#include <pugixml.hpp>

#include "common/errors.hpp"
#include "device/web/request.hpp"

namespace vx::web {

namespace {

using Json = nlohmann::ordered_json;

Json read_json(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        // Syntax errors, and numbers beyond the range of a double.
        throw ValueError(std::string("invalid JSON: ") + e.what());
    }
}

bool is_blank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    return true;
}

// The one element at the top of the document; anything but markup and
// white space beside it makes the document malformed.
pugi::xml_node root_element(const pugi::xml_document& doc) {
    pugi::xml_node root;
    for (const pugi::xml_node node : doc.children()) {
        switch (node.type()) {
            case pugi::node_element:
                if (root) throw ValueError("malformed XML: more than one root element");
                root = node;
                break;
            case pugi::node_pcdata:
                if (!is_blank(node.value())) throw ValueError("malformed XML: text outside the root element");
                break;
            case pugi::node_cdata:
                throw ValueError("malformed XML: text outside the root element");
            default:
                break;
        }
    }
    if (!root) throw ValueError("malformed XML: no root element");
    return root;
}

// The character data of an element before its first child element; none
// when there is none at all.
std::optional<std::string> leading_text(const pugi::xml_node element) {
    std::optional<std::string> text;
    for (const pugi::xml_node node : element.children()) {
        if (node.type() == pugi::node_element) break;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (!text) text.emplace();
            *text += node.value();
        }
    }
    return text;
}

Json read_xml_fields(const std::string& text, std::string_view version, std::string_view command,
                     bool filter_xml) {
    pugi::xml_document doc;
    // The text is decoded already: an encoding the declaration names has
    // no say. Read as a fragment so that stray text beside the root shows,
    // and refused by root_element.
    const auto result = doc.load_buffer(text.data(), text.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment, pugi::encoding_utf8);
    if (!result) throw ValueError(std::string("malformed XML: ") + result.description());

    Json fields = Json::object();
    const FieldMap* map = find_field_map(version, command);
    for (const pugi::xml_node child : root_element(doc).children()) {
        if (child.type() != pugi::node_element) continue;
        const std::optional<std::string> value = leading_text(child);
        if (const FieldEntry* entry = map ? find_field(*map, child.name()) : nullptr) {
            fields[std::string(entry->name)] = entry->format(value.value_or(""));
        } else if (!filter_xml) {
            fields[child.name()] = value ? Json(*value) : Json(nullptr);
        }
    }
    return fields;
}

}  // namespace

void parse_reply(Reply& reply, std::string_view version, std::string_view command, bool filter_xml,
                 bool raise_xml_parse) {
    reply.parsed.reset();
    try {
        std::optional<Json> parsed;
        const auto content_type = reply._response.headers.find("Content-Type");
        if (content_type == "application/json")
            parsed = read_json(reply._response.body);
        else if (content_type == "text/xml")
            parsed = read_xml_fields(reply.response, version, command, filter_xml);
        if (!parsed) throw MissingKeyError("parsed");
        reply.parsed = fix_parsed(version, command, std::move(*parsed));
    } catch (const ValueError&) {
        if (raise_xml_parse) throw TaskError("handle_xml", "Failed to parse XML");
    }
}

}  // namespace vx::web
