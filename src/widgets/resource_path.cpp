#include "widgets/resource_path.hpp"

#include <QDir>
#include <QFileInfo>

namespace vx::widgets {

namespace {

// The images sit under "assets/" in the compiled-in resources.
const QString PACKAGED_ROOT = QStringLiteral(":/");

bool runs_from_package() { return QFileInfo(PACKAGED_ROOT + QStringLiteral("assets")).isDir(); }

}  // namespace

QString resource_path(const QString& relative_path) {
    if (QDir::isAbsolutePath(relative_path)) return relative_path;
    const QString base = runs_from_package() ? PACKAGED_ROOT : QDir::currentPath();
    return QDir::cleanPath(QDir(base).filePath(relative_path));
}

}  // namespace vx::widgets
