// The emulated controller's web side. Reads the controller's "web" member:
//
//   "port"      TCP port on the controller's "address" (default 80; 0 takes
//               a free one)
//   "port_file" a file to which the port is written once the web side
//               accepts connections (written whole, by rename)
//   "username", "password"   the Basic login it accepts (default: the
//               factory login)
//   "fault"     "none" (default), or how the controller misbehaves:
//               "refuse"     no listening socket: connections are refused
//               "hang"       accepts and reads requests, never answers
//               "http_401", "http_403", "http_404", "http_500", "http_503"
//                            answers every request with that status
//               "bad_xml"    XML pages cut off half way
//               "bad_json"   JSON pages that are not JSON
//               "other_type" pages served as text/html
//               "charset"    the Content-Type carries a charset parameter
//               "bad_utf8"   XML pages with bytes that are not UTF-8 (a
//                            lone 0xC3 before each line break, a cut-off
//                            0xE2 0x82 after the root's start tag)
//   "reason_hex"   the reason text of every reply's status line, as bytes in
//               hex (any bytes: escape sequences, bytes that are not UTF-8)
//   "body_bytes"   every page padded with spaces to this many bytes (XML
//               stays valid); the padding is made as it is sent, so a 400 MB
//               page costs the emulator nothing
//   "drip_ms"   every reply's body sent one byte at a time, this many ms
//               apart (the head at once): each wait is short, the page endless
//   "log"       a file to which each request line is appended
//   "log_details"  true: each line also gets, tab-separated, the
//               connection's serial number, the request's place on it, the
//               user name sent (never the password) and whether a cookie
//               came along: "connection=1\trequest=1\tuser=admin\tcookie=no"
//   "values", "pages"   see web_pages.hpp
//
// After a firmware upload the web side follows after_flash.hpp: requests
// are answered with a reset connection while the controller restarts (the
// lab's power cycle still works), and the pages then show the
// version it came back on.
//
// Without a "web" member the controller has no web side. Every reply sets a
// session cookie, so that a client that keeps cookies shows in the log.
#include "web.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "device/model/defaults.hpp"
#include "after_flash.hpp"
#include "flash_side.hpp"
#include "web_pages.hpp"
#include "web_server.hpp"
#include "base64.hpp"
#include "hex.hpp"

namespace vx::emulator {

namespace {

using Json = nlohmann::json;


// The "user:password" of a Basic authorization header, if one came.
std::optional<std::string> basic_login(const HttpRequest& request) {
    const auto header = request.header("Authorization");
    if (!header || !header->starts_with("Basic ")) return std::nullopt;
    return base64_decode(header->substr(6));
}

HttpReply status_reply(int status) {
    HttpReply reply{status, "text/html", "<html><body>" + std::to_string(status) + "</body></html>\n", {}, false};
    if (status == 401) reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"VX\"");
    return reply;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

Page apply_fault(Page page, const std::string& fault) {
    const bool structured = page.kind != PageKind::other;
    if (fault == "bad_xml" && page.kind == PageKind::xml) {
        page.body.resize(page.body.size() / 2);
    } else if (fault == "bad_json" && page.kind == PageKind::json) {
        page.body = "{\"hardwareVersion\": \"4.0\", ";
    } else if (fault == "other_type" && structured) {
        page.content_type = "text/html";
    } else if (fault == "charset" && structured) {
        page.content_type += "; charset=utf-8";
    } else if (fault == "bad_utf8" && page.kind == PageKind::xml) {
        replace_all(page.body, "\n", "\xC3\n");
        replace_all(page.body, "<response>", "<response>\xE2\x82");
    }
    return page;
}

class Site {
public:
  explicit Site(const Json& controller)
      : controller_(controller),
        web_(controller.at("web")),
        pages_(build_pages(controller)),
        login_(web_.value("username", std::string(model::DEFAULT_USERNAME)) + ":" +
               web_.value("password", std::string(model::DEFAULT_PASSWORD))),
        fault_(web_.value("fault", "none")),
        log_path_(web_.value("log", "")),
        log_details_(web_.value("log_details", false)),
        reason_(from_hex(web_.value("reason_hex", ""), "reason_hex")),
        body_bytes_(web_.value("body_bytes", std::uint64_t{0})),
        drip_ms_(web_.value("drip_ms", 0)) {}

  HttpReply answer(const HttpRequest& request) {
      HttpReply reply = plain_answer(request);
      reply.reason = reason_;
      if (reply.body.size() < body_bytes_) reply.padding = body_bytes_ - reply.body.size();
      reply.drip_ms = drip_ms_;
      return reply;
  }

    const std::string& fault() const { return fault_; }

private:
  HttpReply plain_answer(const HttpRequest& request) {
      log(request);
      log_request(request);
      if (fault_ == "hang") {
          HttpReply silence;
          silence.hang = true;
          return silence;
      }
      if (fault_.starts_with("http_")) return status_reply(std::stoi(fault_.substr(5)));
      if (away_after_flash() && !is_power_cycle(request)) {
          HttpReply reset;
          reset.reset = true;
          return reset;
      }
      if (auto reply = answer_without_login(request)) return *reply;
      if (basic_login(request) != login_) return status_reply(401);
      if (auto reply = answer_flash_request(request)) return *reply;

      const std::lock_guard pages_lock(pages_mutex_);
      show_version_after_flash();
      auto page = pages_.find(request.target);
      if (page == pages_.end()) page = pages_.find(std::string(request.path()));
      if (page == pages_.end()) return status_reply(404);

      Page served = apply_fault(page->second, fault_);
      HttpReply reply{200, served.content_type, std::move(served.body), {}, false};
      reply.headers.emplace_back("Set-Cookie", "session=" + std::to_string(request.connection) + "-" +
                                                   std::to_string(request.index) + "; Path=/");
      return reply;
    }

    // A flashed controller's pages tell the version it came back on.
    void show_version_after_flash() {
        const auto version = version_after_flash();
        const std::string wanted = version ? *version : controller_.value("sw_version", "");
        if (wanted == shown_version_) return;
        Json changed = controller_;
        if (version) changed["sw_version"] = *version;
        pages_ = build_pages(changed);
        shown_version_ = wanted;
    }

    void log(const HttpRequest& request) {
        if (log_path_.empty()) return;
        std::string line = request.request_line;
        if (log_details_) {
            const auto login = basic_login(request);
            const std::string user = login ? login->substr(0, login->find(':')) : "-";
            line += "\tconnection=" + std::to_string(request.connection) + "\trequest=" +
                    std::to_string(request.index) + "\tuser=" + user +
                    "\tcookie=" + (request.header("Cookie") ? "yes" : "no");
        }
        const std::lock_guard lock(log_mutex_);
        std::ofstream(log_path_, std::ios::app) << line << '\n';
    }

    Json controller_;
    Json web_;
    std::mutex pages_mutex_;
    std::map<std::string, Page> pages_;
    std::string shown_version_ = controller_.value("sw_version", "");
    std::string login_;
    std::string fault_;
    std::string log_path_;
    bool log_details_;
    std::string reason_;
    std::uint64_t body_bytes_;
    int drip_ms_;
    std::mutex log_mutex_;
};

}  // namespace

void serve_web(const Json& controller, const std::atomic<bool>& stop) {
    if (!controller.contains("web")) return;
    Site site(controller);
    if (site.fault() == "refuse") return;  // nothing listens: connections are refused
    const std::string address = controller.value("address", "127.0.0.1");
    const int port = controller["web"].value("port", 80);
    const std::string port_file = controller["web"].value("port_file", "");
    const auto announce = [&port_file](int bound) {
        if (port_file.empty()) return;
        const std::string partial = port_file + ".partial";
        std::ofstream(partial) << bound << '\n';
        std::filesystem::rename(partial, port_file);
    };
    run_http_server(address, port, [&site](const HttpRequest& r) { return site.answer(r); }, stop, announce,
                    route_body);
}

}  // namespace vx::emulator
