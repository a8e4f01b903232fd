// The per-user firmware cache behind --latest: a firmware folder (files and
// manifest) that later runs reuse, and the resolver that fills it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "device/firmware/latest.hpp"
#include "device/firmware/selection.hpp"

namespace vx::firmware {

// Reads one environment variable (null when unset).
using Environment = std::function<const char*(const char*)>;

// $XDG_CACHE_HOME/vxtools/firmware, else $HOME/.cache/vxtools/firmware.
// A variable that is unset, empty or not an absolute path is passed over;
// none when neither gives a folder.
std::optional<std::filesystem::path> firmware_cache_folder(const Environment& environment);
std::optional<std::filesystem::path> firmware_cache_folder();

// --latest: each tag's newest firmware looked up on the server and kept in
// `folder` with its manifest. A file there is reused when it is what the
// server names (see fetch_into_folder); each file is fetched once however
// many threads ask at once. With `download` false nothing is fetched: the
// file named is where it would go. Copies share one state.
class LatestFiles {
public:
    LatestFiles(LatestFirmwareSettings settings, std::optional<std::filesystem::path> folder,
                bool download = true);

    LatestFile operator()(const std::string& fw_tag) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vx::firmware
