#include "gui/run_gui.hpp"

#include <QApplication>
#include <QWidget>

#include "common/app.hpp"
#include "gui/vxtools.hpp"

namespace vx::gui {

int run(int argc, char** argv) {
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
