// Any text, as the manifest of a firmware folder carried to a site.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/errors.hpp"
#include "device/firmware/file_name.hpp"
#include "device/firmware/manifest.hpp"
#include "device/firmware/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vx::firmware::Manifest manifest;
    try {
        manifest = vx::firmware::parse_manifest(text);
    } catch (const vx::ManifestError&) {
        return 0;  // refused with a reason
    }
    for (const auto& entry : manifest.files) {
        // Whatever is accepted names a file inside the folder, by a digest
        // that can be compared, once per tag.
        if (!vx::firmware::is_plain_file_name(entry.file)) __builtin_trap();
        if (!vx::firmware::is_sha256_hex(entry.sha256)) __builtin_trap();
        if (manifest.find(entry.fw_tag) != &entry) __builtin_trap();
    }
    // What was accepted is written back and read again unchanged.
    if (vx::firmware::parse_manifest(vx::firmware::manifest_text(manifest)) != manifest) __builtin_trap();
    return 0;
}
