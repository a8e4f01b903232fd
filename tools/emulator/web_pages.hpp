// The web pages of an emulated controller, per hardware generation.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace vx::emulator {

enum class PageKind { xml, json, other };

struct Page {
    PageKind kind = PageKind::other;
    std::string content_type;
    std::string body;
};

// The controller's pages keyed by request target ("/xml/st.xml"; a target
// without a query also answers every query on that path). Built from the
// controller's "generation", "sw_version", "mac" and "name"; its
// "web"."values" replace the text of XML elements by tag, and
// "web"."pages" adds or replaces whole pages:
//   "pages": {"/xml/st.xml": {"type": "text/xml", "body": "<response/>"}}
std::map<std::string, Page> build_pages(const nlohmann::json& controller);

}  // namespace vx::emulator
