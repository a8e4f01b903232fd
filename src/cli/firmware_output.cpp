/*
 * Formats firmware results: one terminal-safe text line per release, fetched file or failure, and
 * the JSON object that reports a whole fetch.
 */
#include "cli/firmware_output.hpp"

#include "cli/output.hpp"

namespace vx::cli {

std::string latest_line(const firmware::FirmwareRelease& release) {
    return terminal_safe(release.fw_tag + " " + release.version + " " + release.url);
}

std::string fetched_line(const FetchedFile& fetched) {
    const firmware::ManifestEntry& e = fetched.entry;
    return terminal_safe(e.fw_tag + " " + e.version + " " + e.file +
                         (fetched.downloaded ? " downloaded" : " up to date"));
}

std::string failure_line(const FetchFailure& failure) {
    // The label is the tag, else the address, else "?"; a failed manifest write, for example,
    // prints "?: " followed by the reason.
    return terminal_safe(failure.fw_tag.value_or(failure.ip_address.value_or("?")) + ": " + failure.error);
}

nlohmann::ordered_json fetch_object(const std::string& folder, const std::vector<FetchedFile>& fetched,
                                    const std::vector<FetchFailure>& failures) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const FetchedFile& f : fetched) {
        nlohmann::ordered_json file = firmware::to_json(f.entry);
        // Each file's manifest JSON gains whether it was downloaded in this run.
        file["downloaded"] = f.downloaded;
        files.push_back(std::move(file));
    }
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const FetchFailure& f : failures) {
        nlohmann::ordered_json item;
        // Only the fields a failure has are written; error is always written.
        if (f.fw_tag) item["fw_tag"] = *f.fw_tag;
        if (f.ip_address) item["ip_address"] = *f.ip_address;
        item["error"] = f.error;
        failed.push_back(std::move(item));
    }
    // ordered_json keeps the keys in this order: into, files, failed.
    return {{"into", folder}, {"files", std::move(files)}, {"failed", std::move(failed)}};
}

}  // namespace vx::cli
