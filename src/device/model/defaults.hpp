// Default values shared by the command line, the flash procedure and the
// window's settings. Each is defined here once; the settings file may
// override them for the window.
#pragma once

#include <string_view>

namespace vx::model {

// The controllers' factory login, used wherever the user has not given one.
inline constexpr std::string_view DEFAULT_USERNAME = "admin";
inline constexpr std::string_view DEFAULT_PASSWORD = "pulso";

}  // namespace vx::model

namespace vx::model {

// The maker's web site and firmware server. Placeholders of the reserved
// .example domain until the maker's real hosts are configured; the window's
// settings file may name another firmware server.
inline constexpr std::string_view MAKER_SITE_URL = "https://www.vexaboard.example/";
inline constexpr std::string_view DOWNLOAD_PAGE_URL = "https://www.vexaboard.example/vxtools/";
inline constexpr std::string_view FIRMWARE_SERVER_URL = "https://firmware.vexaboard.example/";

// One changelog page on the maker's web site per firmware tag.
struct ChangelogPage {
    std::string_view fw_tag;
    std::string_view url;
};
inline constexpr ChangelogPage CHANGELOG_PAGES[] = {
    {"vx20", "https://www.vexaboard.example/changelog/vx20/"},
    {"vx25", "https://www.vexaboard.example/changelog/vx25/"},
    {"vx30", "https://www.vexaboard.example/changelog/vx30/"},
    {"vx35", "https://www.vexaboard.example/changelog/vx35/"},
    {"vx40", "https://www.vexaboard.example/changelog/vx40/"},
    {"pelto", "https://www.vexaboard.example/changelog/pelto/"},
};

}  // namespace vx::model
