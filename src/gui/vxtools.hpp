// The main frame: the hub both panels reach their shared form values, images,
// worker, status line and progress bar through. It reads the settings while
// it is built and writes them in its close sequence.
#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "device/history/location.hpp"
#include "gui/credential_store.hpp"
#include "gui/executor.hpp"
#include "widgets/progress_bar.hpp"
#include "widgets/string_var.hpp"

class QLabel;

namespace vx::gui {

// The six button images, by name, each "assets/<name>.png".
inline const QStringList IMAGE_NAMES = {
    QStringLiteral("cloud-arrow-down"), QStringLiteral("copy"),  QStringLiteral("download"),
    QStringLiteral("folder-open"),      QStringLiteral("globe"), QStringLiteral("searchengin"),
};
inline const QString ICON_FILE = QStringLiteral("assets/icon.ico");
inline const QString ICON_PICTURE = QStringLiteral("assets/icon.png");

inline constexpr int MIN_WIDTH = 1048;
inline constexpr int MIN_HEIGHT = 372;
// Time a cancelled flash gets to notice, with the window still handling events.
inline constexpr int CLOSE_GRACE_MS = 50;
// How often the close sequence looks whether the worker is done.
inline constexpr int CLOSE_POLL_MS = 20;

// The shared form values.
struct Vars {
    widgets::StringVar* ip_address;
    widgets::StringVar* username;
    widgets::StringVar* password;
    widgets::StringVar* firmware;
    QStringList firmwares;
};

// The operating system's name ("Windows", "Linux", ...) and version text.
struct OsInfo {
    QString name;
    QString version;
};
OsInfo query_os();

// Everything the main frame reaches outside the program; tests replace them.
struct VXToolsServices {
    QString config_file;                           // empty: config_file()
    std::shared_ptr<CredentialStore> credentials;  // null: the desktop's store
    std::function<OsInfo()> os = query_os;
    // Where the window's flashes are recorded and the history dialog reads
    // (none: no history), as the command line would choose it.
    std::optional<std::filesystem::path> history_file = history::history_file();
};

class VXTools final : public QFrame {
    Q_OBJECT
public:
    using Services = VXToolsServices;

    // Builds the frame in the top-level window `root` and takes over the
    // window's close request.
    explicit VXTools(QWidget* root, Services services = {});
    ~VXTools() override;

    // Status line: "ERROR" red, "SUCCESS" green, any other level grey.
    void set_status(const QString& msg, const QString& level = {});
    widgets::ProgressBar* get_progressbar() const { return progressbar_; }

    void read_config();
    // Returns false when the file could not be written (the window closes anyway).
    bool write_config();

    // The close sequence: lets a running flash see a cancel request, waits
    // for the worker, writes the settings and destroys the window.
    void on_destroy();
    void on_destroy_end();
    // The rest of the close sequence, once the worker has nothing left to do.
    void finish_when_worker_done();

    void show_license();
    void show_about();
    void check_for_updates();

    // The disabled-button background chosen at start.
    QColor disabled_background() const { return disabled_background_; }
    QString download_page() const;
    const QString& config_file() const { return config_file_; }
    const std::optional<std::filesystem::path>& history_file() const { return services_.history_file; }
    QLabel* status_label() const { return status_label_; }

    QWidget* root;
    bool config_dirty = false;
    bool exiting = false;
    Executor executor;
    // The latest-firmware lookups: beside the worker, so that a lookup made
    // while a flash runs is answered at once.
    Executor lookup_worker;
    Vars vars;
    QMap<QString, QIcon> images;
    nlohmann::ordered_json config;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load_images();
    void define_styles();
    void add_menu(QWidget* window);
    void create_widgets();
    void keep_bad_settings_file();

    Services services_;
    QString config_file_;
    bool bad_settings_file_ = false;
    bool unsaved_setting_in_file_ = false;
    QColor disabled_background_;
    QLabel* status_label_ = nullptr;
    widgets::ProgressBar* progressbar_ = nullptr;
};

}  // namespace vx::gui
