#include "gui/paths.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTemporaryFile>

#include "common/app.hpp"

namespace vx::gui {

namespace {

// Permission bits do not tell (a read-only mount, an administrator's rights);
// creating a file does.
bool can_create_files_in(const QString& dir) {
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".vxtools-write-test-XXXXXX")));
    return probe.open();
}

}  // namespace

QString choose_base_dir(const QString& program_dir, const QString& user_dir) {
    return can_create_files_in(program_dir) ? program_dir : user_dir;
}

bool runs_installed(const QString& program_dir) {
    const QString module = QString::fromUtf8(GUI_MODULE_FILE.data(), static_cast<qsizetype>(GUI_MODULE_FILE.size()));
    return !QFileInfo::exists(QDir(program_dir).filePath(module));
}

QString base_dir() {
    static const QString dir = [] {
        const QString program_dir = QCoreApplication::applicationDirPath();
        const QString user_dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return runs_installed(program_dir) ? user_dir : choose_base_dir(program_dir, user_dir);
    }();
    return dir;
}

QString config_file() { return QDir(base_dir()).filePath(QStringLiteral("settings.json")); }

QString firmwares_dir() { return QDir(base_dir()).filePath(QStringLiteral("firmwares")); }

}  // namespace vx::gui
