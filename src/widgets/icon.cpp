#include "widgets/icon.hpp"

#include <QIcon>
#include <QWidget>

#include "widgets/resource_path.hpp"

namespace vx::widgets {

void set_icon(QWidget* window, const QString& icon, const std::optional<QString>& alt_icon) {
#ifdef Q_OS_WIN
    const bool use_picture = false;
#else
    const bool use_picture = alt_icon.has_value();
#endif
    const QString file = use_picture ? *alt_icon : icon;
    // On the widget only: later windows keep the application's default icon.
    window->setWindowIcon(QIcon(resource_path(file)));
}

}  // namespace vx::widgets
