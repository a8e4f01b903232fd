/*
 * Turns a window's size and position into the "WxH+X+Y" text and back. The text from geometry_text
 * can be handed to apply_geometry later to restore the window.
 */
#include "gui/geometry.hpp"

#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

namespace vx::gui {

QString geometry_text(const QWidget* window) {
    // Size of the window's inside, position of its outer corner.
    return QStringLiteral("%1x%2+%3+%4")
        .arg(window->width())
        .arg(window->height())
        .arg(window->pos().x())
        .arg(window->pos().y());
}

bool apply_geometry(QWidget* window, const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^=?(?:(\d{1,5})x(\d{1,5}))?(?:([+-])(-?\d{1,6})([+-])(-?\d{1,6}))?$)"));
    const auto match = form.match(text);
    // Every part of the pattern is optional, so an empty text would match; it is refused here so
    // that an empty setting changes nothing.
    if (text.isEmpty() || !match.hasMatch()) return false;

    QSize size = window->size();
    if (match.hasCaptured(1)) {
        // A size below the window's minimum is raised to that minimum. The grown size is also the
        // one the right- and bottom-edge offsets below use.
        size = QSize(match.captured(1).toInt(), match.captured(2).toInt()).expandedTo(window->minimumSize());
        window->resize(size);
    }
    if (match.hasCaptured(3)) {
        int x = match.captured(4).toInt();
        int y = match.captured(6).toInt();
        const QScreen* screen = window->screen();
        const QRect area = screen ? screen->geometry() : QRect();
        // QRect::right() is left plus width minus one, hence the +1. For example, on a 1920-wide
        // screen at 0 with an 800-wide window, "-10" gives x = 1919 + 1 - 10 - 800 = 1110.
        if (match.captured(3) == QLatin1String("-")) x = area.right() + 1 - x - size.width();
        if (match.captured(5) == QLatin1String("-")) y = area.bottom() + 1 - y - size.height();
        window->move(x, y);
    }
    return true;
}

}  // namespace vx::gui
