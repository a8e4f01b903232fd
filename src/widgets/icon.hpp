// A window's icon from the program's resource files.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace vx::widgets {

// An ICO file and, for window systems that take a picture, a PNG image.
struct IconPair {
    QString icon;
    std::optional<QString> alt_icon;
};

// Gives `window` (and no other window) its icon: the PNG alternative where
// the window system takes pictures (every POSIX desktop), else the ICO file.
void set_icon(QWidget* window, const QString& icon, const std::optional<QString>& alt_icon = std::nullopt);
inline void set_icon(QWidget* window, const IconPair& pair) { set_icon(window, pair.icon, pair.alt_icon); }

}  // namespace vx::widgets
