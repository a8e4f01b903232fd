// The maker's web addresses and the author's contact text, defined once.
#pragma once

#include <string_view>

namespace vx::gui {

// The maker's web site; the download page is the program's page on it.
inline constexpr std::string_view MAKER_SITE = "https://www.vexaboard.example";
inline constexpr std::string_view DOWNLOAD_PAGE = "https://www.vexaboard.example/vxtools/";
// A settings-file member that points "Check for updates" elsewhere (https only).
inline constexpr std::string_view DOWNLOAD_PAGE_SETTING = "download_page";

inline constexpr std::string_view AUTHOR = "Vexaboard support <support@vexaboard.example>";

}  // namespace vx::gui
