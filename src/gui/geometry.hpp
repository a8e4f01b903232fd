// A window's size and position as the window system's geometry text,
// "WxH+X+Y" (a negative position keeps its minus sign: "+-8+0").
#pragma once

#include <QString>

class QWidget;

namespace vx::gui {

QString geometry_text(const QWidget* window);

// Sets size and position from "WxH+X+Y", "WxH" or "+X+Y" ("-X"/"-Y" count
// from the screen's right/bottom edge). False, and nothing changed, for any
// other text.
bool apply_geometry(QWidget* window, const QString& text);

}  // namespace vx::gui
