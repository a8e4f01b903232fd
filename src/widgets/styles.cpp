/*
 * Small helpers that set colours through palettes, on one widget or, for disabled buttons, for the
 * whole application.
 */
#include "widgets/styles.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace vx::widgets {

QColor level_colour(const QString& level) {
    if (level == QLatin1String("ERROR")) return ERROR_COLOUR;
    if (level == QLatin1String("SUCCESS")) return SUCCESS_COLOUR;
    return DEFAULT_COLOUR;
}

void set_label_colour(QWidget* label, const QColor& colour) {
    QPalette palette = label->palette();
    // All three colour groups are set, so the colour holds when the window is inactive or the
    // label is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    label->setPalette(palette);
}

void apply_white_frame_style(QWidget* frame) {
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, Qt::white);
    frame->setPalette(palette);
    // A Window colour is painted only when the widget fills its own background.
    frame->setAutoFillBackground(true);
}

QColor choose_disabled_background(const QString& os_name, const QString& os_version) {
    // QString's operator> compares UTF-16 code units, i.e. character codes;
    // a text that starts the other is the smaller one.
    if (os_name == QLatin1String("Windows") && os_version > QLatin1String("10.0.20"))
        return DISABLED_BACKGROUND_LIGHT;
    return DISABLED_BACKGROUND_GREY;
}

void apply_disabled_background(const QColor& colour) {
    // A palette set under the class name "QAbstractButton" covers every button subclass.
    QPalette palette = QApplication::palette("QAbstractButton");
    palette.setColor(QPalette::Disabled, QPalette::Button, colour);
    QApplication::setPalette(palette, "QAbstractButton");
}

}  // namespace vx::widgets
