#include "gui/paths.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "common/app.hpp"
#include "platform/file_trust.hpp"

namespace vx::gui {

namespace {

const QString CONFIG_FILE_NAME = QStringLiteral("settings.json");
const QString FIRMWARES_DIR_NAME = QStringLiteral("firmwares");

// Permission bits do not tell (a read-only mount, an administrator's rights);
// creating a file does.
bool can_create_files_in(const QString& dir) {
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".vxtools-write-test-XXXXXX")));
    return probe.open();
}

// The settings name the firmware server and the authority that vouches for
// it, and a downloaded file is reused as it is: a folder where anyone else
// could put either is not used, nor one that holds such a file or folder.
bool only_its_owner_writes(const QString& dir) {
    const QDir folder(dir);
    for (const QString& path : {dir, folder.filePath(CONFIG_FILE_NAME), folder.filePath(FIRMWARES_DIR_NAME)})
        if (platform::others_can_write(QFile::encodeName(path).toStdString())) return false;
    return true;
}

}  // namespace

QString choose_base_dir(const QString& program_dir, const QString& user_dir) {
    return only_its_owner_writes(program_dir) && can_create_files_in(program_dir) ? program_dir : user_dir;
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

QString config_file() { return QDir(base_dir()).filePath(CONFIG_FILE_NAME); }

QString firmwares_dir() { return QDir(base_dir()).filePath(FIRMWARES_DIR_NAME); }

}  // namespace vx::gui
