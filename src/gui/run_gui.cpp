#include "gui/run_gui.hpp"

#include <QApplication>
#include <QWidget>
#include <QtGlobal>

#include "common/app.hpp"
#include "device/tftp/log.hpp"
#include "gui/vxtools.hpp"

namespace vx::gui {

namespace {

// What the TFTP side has to say goes where Qt's own warnings go.
void log_as_warning(tftp::LogLevel level, std::string_view line) {
    const std::string_view name = tftp::level_name(level);
    qWarning("tftp %.*s: %.*s", static_cast<int>(name.size()), name.data(), static_cast<int>(line.size()), line.data());
}

}  // namespace

int run(int argc, char** argv) {
    tftp::client_log().set_sink(log_as_warning);
    QApplication app(argc, argv);
    const QString name = QString::fromUtf8(APPNAME.data(), static_cast<qsizetype>(APPNAME.size()));
    QApplication::setApplicationName(name);
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size())));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_DESKTOP_ID.data(), static_cast<qsizetype>(APP_DESKTOP_ID.size())));
    // The window ends the program by being destroyed, not by a dialog closing.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    root->setWindowTitle(name);
    QObject::connect(root, &QObject::destroyed, &app, &QCoreApplication::quit);
    new VXTools(root);
    root->show();
    return app.exec();
}

}  // namespace vx::gui
