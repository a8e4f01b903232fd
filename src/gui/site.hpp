// The maker's web site and the author's contact text, defined once.
#pragma once

#include <string_view>

namespace vx::gui {

// The maker's web site; the program's download page is a path on it.
inline constexpr std::string_view MAKER_SITE = "https://www.vexaboard.example";
inline constexpr std::string_view DOWNLOAD_PAGE_PATH = "/vxtools/";
// A settings-file member that points "Check for updates" elsewhere (https only).
inline constexpr std::string_view DOWNLOAD_PAGE_SETTING = "download_page";

inline constexpr std::string_view AUTHOR = "The VXTools team <support@vexaboard.example>";

}  // namespace vx::gui
