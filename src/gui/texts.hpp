// Texts of the Help menu's boxes.
#pragma once

#include <QString>

namespace vx::gui {

// "Version: ...\nAuthor: ...\n"
QString about_text();
// The licence, with the program's name filled in.
QString license_text();

}  // namespace vx::gui
