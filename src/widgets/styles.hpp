// The window's looks: label colours by level, the white frame, and the
// background of disabled buttons.
#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace vx::widgets {

inline const QColor ERROR_COLOUR{0xef, 0x2c, 0x1e};    // "#ef2c1e"
inline const QColor SUCCESS_COLOUR{0x47, 0x98, 0x4a};  // "#47984a"
inline const QColor DEFAULT_COLOUR{0x71, 0x71, 0x71};  // "#717171"

// The two backgrounds a disabled button can get, chosen once at start.
inline const QColor DISABLED_BACKGROUND_LIGHT{0xf9, 0xf9, 0xf9};  // "#f9f9f9"
inline const QColor DISABLED_BACKGROUND_GREY{0xcc, 0xcc, 0xcc};   // "#cccccc"

// Text colour of a label showing a message of `level`: "ERROR" red,
// "SUCCESS" green, anything else (empty, "INFO", ...) grey.
QColor level_colour(const QString& level);
void set_label_colour(QWidget* label, const QColor& colour);

// White background, as behind the text of a dialog.
void apply_white_frame_style(QWidget* frame);

// Newer Windows themes draw disabled buttons nearly white. The version
// comparison is one of texts, character by character, as the version query
// returns it.
QColor choose_disabled_background(const QString& os_name, const QString& os_version);
// Gives every button of the application `colour` as its disabled background.
void apply_disabled_background(const QColor& colour);

}  // namespace vx::widgets
