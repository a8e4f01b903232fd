/*
 * Reads and writes a firmware folder's manifest. read_manifest bounds the file's size, and
 * parse_manifest checks the top-level shape; entry_from then checks each entry through text_member
 * and refuse. Every refusal is a ManifestError naming the entry by its position, and read_manifest
 * prefixes the file's path to it. Manifest keeps its entries in a vector searched by tag, which
 * parse_manifest and put hold to one entry per tag. manifest_text and write_manifest turn it back
 * into text and replace the file.
 */
#include "device/firmware/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "common/errors.hpp"
#include "device/firmware/file_name.hpp"
#include "device/firmware/release.hpp"
#include "platform/replacing_file.hpp"

namespace vx::firmware {

namespace {

using Json = nlohmann::ordered_json;

// Far above any folder a site carries: a bound on what a reader holds.
constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;

// Positions are shown counting from 1, so the first element of "files" is reported as "entry 1".
[[noreturn]] void refuse(std::size_t index, const std::string& why) {
    throw ManifestError("entry " + std::to_string(index + 1) + ": " + why);
}

std::string text_member(const Json& entry, std::size_t index, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end()) refuse(index, std::string("no \"") + key + "\"");
    if (!it->is_string()) refuse(index, std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

ManifestEntry entry_from(const Json& entry, std::size_t index) {
    // The members are checked in this order, so an entry with several faults reports the first one
    // only. Members not read here are ignored.
    if (!entry.is_object()) refuse(index, "not an object");
    ManifestEntry read;
    read.fw_tag = text_member(entry, index, "fw_tag");
    if (read.fw_tag.empty()) refuse(index, "an empty \"fw_tag\"");
    read.version = text_member(entry, index, "version");
    read.file = text_member(entry, index, "file");
    if (!is_plain_file_name(read.file))
        refuse(index, "\"file\" must be a plain name inside the folder, not \"" + read.file + "\"");
    const auto size = entry.find("size");
    if (size == entry.end()) refuse(index, "no \"size\"");
    // nlohmann stores a non-negative integer as unsigned. Negative numbers and fractions such as
    // 3.5 are refused.
    if (!size->is_number_unsigned()) refuse(index, "\"size\" is not a number of bytes");
    read.size = size->get<std::uint64_t>();
    read.sha256 = text_member(entry, index, "sha256");
    if (!is_sha256_hex(read.sha256)) refuse(index, "\"sha256\" is not 64 hex digits");
    // Digits are stored lower-case, whatever case the file used, so a manifest written back by
    // manifest_text holds them lower-case.
    std::transform(read.sha256.begin(), read.sha256.end(), read.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    read.url = text_member(entry, index, "url");
    read.fetched_at = text_member(entry, index, "fetched_at");
    return read;
}

}  // namespace

// The pointer points into files and becomes invalid once files grows or is reassigned.
const ManifestEntry* Manifest::find(std::string_view fw_tag) const {
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const ManifestEntry& e) { return e.fw_tag == fw_tag; });
    return it == files.end() ? nullptr : &*it;
}

void Manifest::put(ManifestEntry entry) {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const ManifestEntry& e) { return e.fw_tag == entry.fw_tag; });
    // Replacing the entry in place keeps its position, so the written manifest keeps its order.
    if (it == files.end())
        files.push_back(std::move(entry));
    else
        *it = std::move(entry);
}

Manifest parse_manifest(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The library's offset locates the syntax error for the user.
        throw ManifestError("not JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {  // a number too large for any type
        throw ManifestError("not JSON that can be read: a number out of range");
    }
    if (!document.is_object()) throw ManifestError("not a JSON object");
    const auto files = document.find("files");
    // Top-level members other than "files" are ignored.
    if (files == document.end() || !files->is_array()) throw ManifestError("no \"files\" list");

    Manifest manifest;
    for (std::size_t index = 0; index < files->size(); ++index) {
        ManifestEntry entry = entry_from((*files)[index], index);
        // Each entry is checked against those already accepted, so with two entries tagged "a" the
        // second one is refused.
        if (manifest.find(entry.fw_tag)) refuse(index, "a second entry for " + entry.fw_tag);
        manifest.files.push_back(std::move(entry));
    }
    return manifest;
}

nlohmann::ordered_json to_json(const ManifestEntry& e) {
    return Json{{"fw_tag", e.fw_tag},
                {"version", e.version},
                {"file", e.file},
                {"size", e.size},
                {"sha256", e.sha256},
                {"url", e.url},
                {"fetched_at", e.fetched_at}};
}

std::string manifest_text(const Manifest& manifest) {
    Json files = Json::array();
    for (const ManifestEntry& e : manifest.files) files.push_back(to_json(e));
    // Texts from a server may hold any bytes: never fail on writing them.
    return Json{{"files", std::move(files)}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::filesystem::path manifest_path(const std::filesystem::path& folder) {
    return folder / MANIFEST_FILE_NAME;
}

Manifest read_manifest(const std::filesystem::path& folder) {
    const std::filesystem::path path = manifest_path(folder);
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is reported as
    // missing.
    if (!std::filesystem::is_regular_file(path, ec))
        throw ManifestError(path.string() + ": no manifest there (vxtools firmware fetch writes one)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ManifestError(path.string() + ": cannot be read");
    // One byte more than the limit is requested, so a larger file is detected without reading all
    // of it. A file of exactly 1048576 bytes passes, while one of 1048577 is refused.
    std::string text(MAX_MANIFEST_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file sets eof and fail, which is expected. Only bad marks a real read failure.
    if (in.bad()) throw ManifestError(path.string() + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MAX_MANIFEST_BYTES)
        throw ManifestError(path.string() + ": larger than a manifest can be");
    try {
        return parse_manifest(text);
    } catch (const ManifestError& e) {
        // Rewrapping adds the path, since parse_manifest's reasons leave it out.
        throw ManifestError(path.string() + ": " + e.what());
    }
}

void write_manifest(const std::filesystem::path& folder, const Manifest& manifest) {
    // The text is written and then committed. The replacement is taken only at commit.
    platform::ReplacingFile file(manifest_path(folder));
    file.write(manifest_text(manifest));
    file.commit();
}

}  // namespace vx::firmware
