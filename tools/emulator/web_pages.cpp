/*
 * Builds the map of canned pages an emulated controller answers with, chosen by its "generation":
 * 3.x boards get four XML status pages and three CGI targets, 2.x boards three XML pages and two
 * CGI targets, and anything else one JSON read-out. Every XML page goes through xml_page, which
 * lets "web"."values" replace an element's text by tag. After that, each entry of "web"."pages"
 * replaces or adds a whole page, so these overrides win over every generated page.
 */
#include "web_pages.hpp"

#include <utility>
#include <vector>

namespace vx::emulator {

namespace {

using Json = nlohmann::json;
using Elements = std::vector<std::pair<std::string, std::string>>;

std::string text_of(const Json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A status page: one root whose children are the tags with their texts.
Page xml_page(Elements elements, const Json& values) {
    // Tags and texts are pasted in as they stand, without XML escaping, so an override value can
    // put markup inside an element.
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<response>\n";
    for (auto& [tag, text] : elements) {
        // values is looked up with the tag itself as key and the same object serves every page, so
        // {"vin": "2400"} changes <vin> wherever it appears.
        const std::string value = text_of(values, tag.c_str(), text);
        body += "<" + tag + ">" + value + "</" + tag + ">\n";
    }
    body += "</response>\n";
    return Page{PageKind::xml, "text/xml", std::move(body)};
}

// Every CGI target gets this same fixed acknowledgement, whatever the request asked.
Page cgi_page() { return Page{PageKind::other, "text/html", "<html><body>OK</body></html>\n"}; }

void add_vx3_pages(std::map<std::string, Page>& pages, const Json& c, const Json& values) {
    // The default only applies when the key is missing or not a string. Exactly "3.0" maps to
    // "1.0"; any other 3.x, such as "3.5", is reported unchanged.
    const std::string generation = text_of(c, "generation", "3.5");
    // The first 3.0 boards report their hardware as 1.0.
    const std::string hw = generation == "3.0" ? "1.0" : generation;
    pages["/xml/stat.xml"] = xml_page({{"hw", hw}, {"sw", text_of(c, "sw_version", "1.16")},
                                       {"pwmf0", "1000"}, {"pwmf1", "1000"}, {"pwmd0", "0"}, {"pwmd1", "0"},
                                       {"pwmd2", "0"}, {"pwmd3", "0"}, {"senssel", "0*0*0*0*0*0"}},
                                      values);
    pages["/xml/st.xml"] = xml_page({{"ip4", text_of(c, "mac", "00:04:A3:00:00:01")}, {"auth", "1"},
                                     {"upgr", "1"}, {"userpass", "0"}},
                                    values);
    pages["/xml/ix.xml"] = xml_page({{"vin", "2340"}, {"out0", "0"}, {"out1", "0"}, {"out2", "0"}, {"out3", "0"},
                                     {"out4", "0"}, {"out5", "0"}, {"pwm", "0"}, {"inpp1", "0"}, {"inpp2", "0"},
                                     {"inpp3", "0"}, {"inpp4", "0"}, {"inpp5", "0"}, {"inpp6", "0"}, {"ind", "5"},
                                     {"dth0", "215"}, {"ds1", "-1270"}},
                                    values);
    pages["/xml/ds.xml"] = xml_page({{"dsid", "0"}, {"dsid1", "0"}}, values);
    for (const char* cgi : {"/outs.cgi", "/stm.cgi", "/inpa.cgi"}) pages[cgi] = cgi_page();
}

void add_vx2_pages(std::map<std::string, Page>& pages, const Json& c, const Json& values) {
    const std::string generation = text_of(c, "generation", "2.5");
    // The old boards report only the minor digit of their hardware.
    const std::string minor = generation.substr(generation.find('.') + 1);
    pages["/st2.xml"] = xml_page({{"hw", minor}, {"ver", text_of(c, "sw_version", "3.01")}, {"r6", "Out0"},
                                  {"r7", "Out1"}, {"r8", "Out2"}, {"r9", "Out3"}, {"r10", "Out4"}, {"r11", "Out5"},
                                  {"k7", "10"}, {"k8", "10"}, {"k9", "10"}},
                                 values);
    pages["/board.xml"] = xml_page({{"b6", text_of(c, "mac", "00:04:A3:00:00:02")}, {"ds", "0"}}, values);
    Elements readings;
    // Outputs default to 0, inputs alternate (di0 and di2 "up", di1 and di3 "dn"), and the twenty
    // readings ia0 to ia19 get the distinct defaults 100 to 119.
    for (int i = 0; i < 6; ++i) readings.emplace_back("out" + std::to_string(i), "0");
    for (int i = 0; i < 4; ++i) readings.emplace_back("di" + std::to_string(i), i % 2 ? "dn" : "up");
    for (int i = 0; i < 20; ++i) readings.emplace_back("ia" + std::to_string(i), std::to_string(100 + i));
    pages["/st0.xml"] = xml_page(std::move(readings), values);
    for (const char* cgi : {"/outs.cgi", "/ind.cgi"}) pages[cgi] = cgi_page();
}

// 4.0 boards and the models built beside them answer with a JSON read-out.
void add_json_pages(std::map<std::string, Page>& pages, const Json& c) {
    // web.values are not applied to this page. hardwareVersion carries the controller's own
    // generation string, since only string generations outside 2.x and 3.x reach here.
    const Json readout = {
        {"deviceName", text_of(c, "name", "VX")},
        {"hardwareVersion", text_of(c, "generation", "4.0")},
        {"softwareVersion", text_of(c, "sw_version", "1.0.0")},
        {"macAddress", text_of(c, "mac", "00:04:A3:00:00:04")},
    };
    // The map key carries the query "?generalConfig" as part of the target itself.
    pages["/api/v1/read/set/?generalConfig"] = Page{PageKind::json, "application/json", readout.dump()};
}

}  // namespace

std::map<std::string, Page> build_pages(const Json& controller) {
    // value() returns the empty object when "web" is missing; if "web" is present but not an
    // object, the next value() call throws.
    const Json web = controller.value("web", Json::object());
    const Json values = web.value("values", Json::object());
    // A missing or non-string generation counts as 3.5, so such a controller gets the 3.x pages.
    const std::string generation = text_of(controller, "generation", "3.5");

    std::map<std::string, Page> pages;
    // Prefix checks: "3.0", "3.5" and "3.x" land on the 3.x pages; "4.0", "5" or "" get the JSON
    // page.
    if (generation.starts_with("3."))
        add_vx3_pages(pages, controller, values);
    else if (generation.starts_with("2."))
        add_vx2_pages(pages, controller, values);
    else
        add_json_pages(pages, controller);

    // Applied last, so an override for a generated target such as "/xml/st.xml" replaces that page
    // wholesale, including any values applied to it.
    const Json overrides = web.value("pages", Json::object());
    for (const auto& [target, page] : overrides.items()) {
        const std::string type = page.value("type", "text/html");
        // Only the exact strings "text/xml" and "application/json" give those kinds. "text/xml;
        // charset=utf-8" is still sent as the Content-Type but counts as other.
        const PageKind kind = type == "text/xml" ? PageKind::xml
                              : type == "application/json" ? PageKind::json
                                                           : PageKind::other;
        // A missing body gives an empty page.
        pages[target] = Page{kind, type, page.value("body", "")};
    }
    return pages;
}

}  // namespace vx::emulator
