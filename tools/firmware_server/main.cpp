// vx_firmware_server: a stand-in for the maker's firmware server, for tests.
//
//   vx_firmware_server --cert CHAIN.pem --key KEY.pem --root DIR
//                      [--address 127.0.0.1] [--ready FILE]
//
// Listens on two system-chosen ports of the address: HTTPS with the given
// certificate, and plain HTTP (only so that a client which wrongly accepts a
// plain address has something to fetch). When both listen it writes
// {"https": PORT, "http": PORT} to the ready file. SIGTERM stops it.
//
// DIR/files/<tag>/<version>/<file> are the firmware files; the newest
// version of a tag is the greatest directory name. A reply names the file's
// "sha256" and "size". DIR/mode holds one word that switches the reply to
// "firmware/<tag>/latest/" (see latest_reply), DIR/mode.<tag> the same for
// one tag only; both are read afresh for every request. Every request is
// appended to DIR/requests.log as "<scheme> <method> <target>".
#include <openssl/evp.h>
#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "connection.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using vx::firmware_server::Connection;
using vx::firmware_server::Listener;
using vx::firmware_server::TlsContext;

namespace {

// Holds the files root, the bound address and both ports, from which every absolute URL in a reply
// is built.
struct Server {
    fs::path root;
    std::string address;
    int https_port = 0;
    int http_port = 0;

    std::string https_base() const { return "https://" + address + ":" + std::to_string(https_port); }
    std::string http_base() const { return "http://" + address + ":" + std::to_string(http_port); }
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When file is set, body is ignored and Content-Length is the file's size.
    std::optional<fs::path> file;   // streamed instead of body
    bool break_off = false;         // announce the whole file, send half, drop
};

Reply json_reply(int status, const ordered_json& body) {
    return Reply{status, "application/json", body.dump(), {}, {}, false};
}

// Codes not listed, including the 405 sent for methods other than GET, go out with the reason
// "Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Splits at every slash and keeps empty pieces: "/firmware/vx35/latest/" gives "", "firmware",
// "vx35", "latest", "" (five parts), and "" gives one empty part.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Path components that stay inside DIR/files.
bool safe_component(const std::string& s) {
    // Rejects the empty string, "." and ".."; "v1.2" or "..." pass since they use only letters,
    // digits, dot, underscore and hyphen.
    return !s.empty() && s != "." && s != ".." &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; });
}

// The first whitespace-separated word; a missing or empty file gives an empty string.
std::string read_word(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// The tag's own mode, else the server's.
std::string read_mode(const fs::path& root, const std::string& tag) {
    // A tag is joined into a path only if it passes safe_component. An empty or missing per-tag
    // word falls back to DIR/mode, and then to "normal".
    std::string word = safe_component(tag) ? read_word(root / ("mode." + tag)) : "";
    if (word.empty()) word = read_word(root / "mode");
    return word.empty() ? "normal" : word;
}

std::string sha256_hex(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> buffer(64 * 1024);
    // The condition also admits a short final read, where read fails but gcount is still positive,
    // so the last partial block is hashed. A file that cannot be opened hashes as no bytes.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(md, buffer.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md, digest, &length);
    EVP_MD_CTX_free(md);
    std::string hex;
    // Two lowercase hex digits per byte, so SHA-256 gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The newest firmware of a tag as "<tag>/<version>/<file>", if there is one.
std::optional<std::string> newest_firmware(const fs::path& root, const std::string& tag, std::string& version) {
    // version is set as soon as a version directory is chosen, even if that directory holds no
    // files and nothing is returned. With ec, iteration errors just give an empty range.
    const fs::path dir = root / "files" / tag;
    std::error_code ec;
    if (!safe_component(tag) || !fs::is_directory(dir, ec)) return std::nullopt;
    std::vector<std::string> versions;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_directory()) versions.push_back(e.path().filename().string());
    if (versions.empty()) return std::nullopt;
    // Greatest by plain string comparison: "3.9" beats "3.10", and "9" beats "10".
    version = *std::max_element(versions.begin(), versions.end());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / version, ec))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    if (files.empty()) return std::nullopt;
    // Of several files, the first name in sorted order is served.
    std::sort(files.begin(), files.end());
    return tag + "/" + version + "/" + files.front();
}

// The reply to "firmware/<tag>/latest/" in each mode.
Reply latest_reply(const Server& s, const std::string& tag) {
    // The modes from error400 to not_object answer before any file is looked at, so they work even
    // for a tag with no firmware.
    const std::string mode = read_mode(s.root, tag);
    if (mode == "error400") return json_reply(400, {{"error", "No firmware is published for " + tag + "."}});
    if (mode == "bare400") return json_reply(400, {{"detail", "Bad request."}});
    if (mode == "status404") return json_reply(404, {{"detail", "Not found."}});
    if (mode == "status500") return Reply{500, "text/html", "<h1>Server Error (500)</h1>", {}, {}, false};
    if (mode == "not_json") return Reply{200, "text/html", "<html><body>Maintenance</body></html>", {}, {}, false};
    if (mode == "not_object") return json_reply(200, ordered_json::array({"vx35", "3.70"}));

    std::string version;
    const auto firmware = newest_firmware(s.root, tag, version);
    if (!firmware) return json_reply(404, {{"detail", "Not found."}});
    const std::string dir = tag + "/" + version + "/";

    std::string url = s.https_base() + "/files/" + *firmware;
    // URL modes change only the link. The names in the later ones are empty, ".", "..",
    // backslashed, hold a NUL or hold a newline; the length 7 keeps the NUL that a plain literal
    // would end at. Any other unlisted word gets a 500 naming it, so a typo in a mode file shows
    // in the reply.
    if (mode == "broken") url = s.https_base() + "/broken/" + *firmware;
    else if (mode == "redirect_https") url = s.https_base() + "/redirect/https/files/" + *firmware;
    else if (mode == "redirect_http") url = s.https_base() + "/redirect/http/files/" + *firmware;
    else if (mode == "plain_http") url = s.http_base() + "/files/" + *firmware;
    else if (mode == "empty_name") url = s.https_base() + "/files/" + dir;
    else if (mode == "dot_name") url = s.https_base() + "/files/" + dir + ".";
    else if (mode == "dotdot_name") url = s.https_base() + "/files/" + dir + "..";
    else if (mode == "backslash_name") url = s.https_base() + "/files/" + dir + "..\\..\\escape.bin";
    else if (mode == "nul_name") url = s.https_base() + "/files/" + dir + std::string("fw\0.bin", 7);
    else if (mode == "control_name") url = s.https_base() + "/files/" + dir + "fw\n.bin";
    else if (mode != "normal" && mode != "no_url" && mode != "no_name" && mode != "no_digest" &&
             mode != "wrong_sha256" && mode != "wrong_size" && mode != "bad_sha256")
        return Reply{500, "text/plain", "unknown mode " + mode, {}, {}, false};

    // The digest and size always describe the served file; the field modes below then edit the
    // JSON.
    const fs::path file = s.root / "files" / *firmware;
    std::error_code ec;
    ordered_json reply;
    reply["name"] = version;
    reply["url"] = url;
    reply["tag"] = tag;
    reply["sha256"] = sha256_hex(file);
    // With ec, a failure yields the largest uintmax_t value instead of a throw.
    reply["size"] = fs::file_size(file, ec);
    if (mode == "no_url") reply.erase("url");
    if (mode == "no_name") reply.erase("name");
    if (mode == "no_digest") {
        reply.erase("sha256");
        reply.erase("size");
    }
    // The digest of other bytes: the file served does not match its reply.
    if (mode == "wrong_sha256") reply["sha256"] = std::string(64, 'a');
    // One byte more than the file has: a size of 1024 is announced as 1025.
    if (mode == "wrong_size") reply["size"] = reply["size"].get<std::uintmax_t>() + 1;
    if (mode == "bad_sha256") reply["sha256"] = "not-a-digest";
    return json_reply(200, reply);
}

Reply route(const Server& s, const std::string& target, bool secure) {
    const std::vector<std::string> parts = split(target);  // "", "firmware", ...
    // Answered only over HTTPS. The same target over plain HTTP falls through to the file routes,
    // and its empty last part ends it as 404.
    if (parts.size() == 5 && parts[1] == "firmware" && parts[3] == "latest" && parts[4].empty() && secure)
        return latest_reply(s, parts[2]);

    // [/redirect/<scheme>]/(files|broken)/<tag>/<version>/<file>
    std::size_t at = 1;
    std::string redirect_to;
    // A redirect path has seven parts, such as /redirect/http/files/vx35/3.70/fw.bin, giving at 3.
    if (parts.size() > 3 && parts[1] == "redirect") {
        redirect_to = parts[2];
        at = 3;
    }
    // The route word parts[at] is only matched against files or broken below; tag, version and
    // file name must each pass safe_component.
    if (parts.size() != at + 4 || !std::all_of(parts.begin() + static_cast<long>(at) + 1, parts.end(), safe_component))
        return json_reply(404, {{"detail", "Not found."}});
    const std::string rest = parts[at + 1] + "/" + parts[at + 2] + "/" + parts[at + 3];
    const fs::path file = s.root / "files" / parts[at + 1] / parts[at + 2] / parts[at + 3];
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return json_reply(404, {{"detail", "Not found."}});

    if (!redirect_to.empty()) {
        // Any scheme word other than "http" redirects to HTTPS.
        const std::string base = redirect_to == "http" ? s.http_base() : s.https_base();
        // The Location keeps the route word, so /redirect/https/broken/... continues to
        // /broken/....
        Reply r{302, "text/html", "", {{"Location", base + "/" + parts[at] + "/" + rest}}, {}, false};
        return r;
    }
    // The body stays empty; send_reply streams the file itself.
    if (parts[at] == "files") return Reply{200, "application/octet-stream", "", {}, file, false};
    if (parts[at] == "broken") return Reply{200, "application/octet-stream", "", {}, file, true};
    return json_reply(404, {{"detail", "Not found."}});
}

void send_reply(Connection& c, const Reply& r) {
    std::uintmax_t length = r.body.size();
    std::error_code ec;
    // For a file, the length is the full size even when break_off will send only half, which is
    // what lets a client detect the cut.
    if (r.file) length = fs::file_size(*r.file, ec);
    // Every reply closes the connection; only one request is read per accepted connection.
    std::ostringstream head;
    head << "HTTP/1.1 " << r.status << " " << reason_of(r.status) << "\r\n"
         << "Content-Type: " << r.content_type << "\r\n"
         << "Content-Length: " << length << "\r\n"
         << "Connection: close\r\n";
    for (const auto& [name, value] : r.headers) head << name << ": " << value << "\r\n";
    head << "\r\n";
    // If the head cannot be written, the body is skipped.
    if (!c.write(head.str())) return;
    if (!r.file) {
        c.write(r.body);
        return;
    }
    std::ifstream in(*r.file, std::ios::binary);
    // break_off sends floor(length/2), so 1001 bytes become 500.
    const std::uintmax_t to_send = r.break_off ? length / 2 : length;
    std::vector<char> buffer(64 * 1024);
    for (std::uintmax_t sent = 0; sent < to_send;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(buffer.size(), to_send - sent));
        in.read(buffer.data(), want);
        const auto got = in.gcount();
        // A file shorter than the announced length ends the loop at the first empty read.
        if (got <= 0 || !c.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
        sent += static_cast<std::uintmax_t>(got);
    }
    // The abort comes only after the half is written, so the client sees a truncated body and then
    // a drop without close_notify.
    if (r.break_off) c.abort();
}

// Reads only the head; any request body is never read.
void serve_one(const Server& s, Connection& c) {
    const auto head = c.read_head();
    if (!head) return;
    const std::string line = head->substr(0, head->find("\r\n"));
    std::istringstream words(line);
    std::string method, target;
    // A malformed request line leaves method or target empty. The request is still logged, and
    // anything but GET gets 405.
    words >> method >> target;
    {
        // Opened and closed for each request inside its own scope, so the line is written out
        // before the reply goes.
        std::ofstream log(s.root / "requests.log", std::ios::app);
        log << (c.secure() ? "https " : "http ") << method << " " << target << "\n";
    }
    if (method != "GET") {
        send_reply(c, json_reply(405, {{"detail", "Method not allowed."}}));
        return;
    }
    // The query is cut off first, so "/firmware/vx35/latest/?x=1" routes like the bare path.
    send_reply(c, route(s, target.substr(0, target.find('?')), c.secure()));
}

// Arguments are scanned as name-value pairs from argv[1], so names match only at argv[1], argv[3]
// and so on. The first match wins.
std::string option(int argc, char** argv, const char* name, const char* fallback = nullptr) {
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    if (fallback) return fallback;
    // Without a fallback, a missing option throws; main reports it and exits with status 1.
    throw std::runtime_error(std::string("missing option ") + name);
}

}  // namespace

int main(int argc, char** argv) {
    // MSG_NOSIGNAL covers only plain sends; SSL_write reaches the socket without it, so SIGPIPE is
    // ignored for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Server s;
        s.root = option(argc, argv, "--root");
        s.address = option(argc, argv, "--address", "127.0.0.1");
        const TlsContext tls(option(argc, argv, "--cert"), option(argc, argv, "--key"));
        // Both listeners ask for port 0, and the ports actually given are read back from them.
        const Listener secure(s.address, 0);
        const Listener plain(s.address, 0);
        s.https_port = secure.port();
        s.http_port = plain.port();

        // --ready defaults to empty, which skips the ready file.
        if (const std::string ready = option(argc, argv, "--ready", ""); !ready.empty()) {
            // Written whole, then renamed: a reader never sees half of it.
            std::ofstream(ready + ".tmp") << ordered_json{{"https", s.https_port}, {"http", s.http_port}}.dump();
            fs::rename(ready + ".tmp", ready);
        }
        // Connections are served strictly one at a time; the loop ends only through a signal or an
        // exception.
        for (;;) {
            pollfd fds[2] = {{secure.fd(), POLLIN, 0}, {plain.fd(), POLLIN, 0}};
            // A failed poll, such as one interrupted by a signal, simply polls again.
            if (::poll(fds, 2, -1) < 0) continue;
            // When both listeners are ready in the same round, the HTTPS client is served first.
            if (fds[0].revents & POLLIN)
                if (auto c = Connection::accept(secure, &tls)) serve_one(s, *c);
            if (fds[1].revents & POLLIN)
                if (auto c = Connection::accept(plain, nullptr)) serve_one(s, *c);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vx_firmware_server: %s\n", e.what());
        return 1;
    }
}
