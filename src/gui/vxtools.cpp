#include "gui/vxtools.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>

#include "common/app.hpp"
#include "device/model/defaults.hpp"
#include "device/settings/file.hpp"
#include "gui/discovery_panel.hpp"
#include "gui/flash_state.hpp"
#include "gui/flasher_panel.hpp"
#include "gui/geometry.hpp"
#include "gui/history_dialog.hpp"
#include "gui/paths.hpp"
#include "gui/site.hpp"
#include "gui/texts.hpp"
#include "widgets/browser.hpp"
#include "widgets/icon.hpp"
#include "widgets/message_box.hpp"
#include "widgets/resource_path.hpp"
#include "widgets/styles.hpp"

namespace vx::gui {

namespace {

// Bigger than any settings file the program writes by far; a larger file is
// not read into memory.
constexpr qint64 MAX_SETTINGS_BYTES = 16 * 1024 * 1024;

QString qt_text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }
QString qt_text(const nlohmann::ordered_json& value) { return QString::fromStdString(value.get<std::string>()); }

bool is_regular_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

OsInfo query_os() {
    const QString kernel = QSysInfo::kernelType();
    QString name = kernel;
    if (kernel == QLatin1String("winnt")) name = QStringLiteral("Windows");
    else if (kernel == QLatin1String("linux")) name = QStringLiteral("Linux");
    else if (kernel == QLatin1String("darwin")) name = QStringLiteral("Darwin");
    return {name, QSysInfo::kernelVersion()};
}

VXTools::VXTools(QWidget* root_window, Services services)
    : QFrame(root_window), root(root_window), executor(this), lookup_worker(this), services_(std::move(services)) {
    config_file_ = services_.config_file.isEmpty() ? gui::config_file() : services_.config_file;
    if (!services_.credentials) services_.credentials = make_keychain_store();

    // The frame with its inner margin.
    setObjectName(QStringLiteral("vxtools"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(0);

    // The window: one cell taking all extra room, and its minimum size.
    auto* window_grid = qobject_cast<QGridLayout*>(root->layout());
    if (!window_grid) {
        window_grid = new QGridLayout(root);
        window_grid->setContentsMargins(0, 0, 0, 0);
    }
    window_grid->setColumnStretch(0, 1);
    window_grid->setRowStretch(0, 1);
    root->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);

    // The frame fills the cell; the two panel columns share the width.
    window_grid->addWidget(this, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);

    // The flags and the worker are member initialisers; the form values stay
    // empty until the settings are read.
    vars = Vars{new widgets::StringVar(this), new widgets::StringVar(this), new widgets::StringVar(this),
                new widgets::StringVar(this), {}};
    // Pictures first: the panels show them as they are built.
    load_images();
    // The saved settings fill the form values.
    read_config();
    // Styles before the widgets that use them.
    define_styles();
    // The menu bar, then the panels below it.
    add_menu(root);
    create_widgets();
    // The window's own icon in the title bar and task list.
    widgets::set_icon(root, ICON_FILE, ICON_PICTURE);
    // Every close request goes through the close sequence.
    root->installEventFilter(this);
}

VXTools::~VXTools() {
    executor.shutdown();
    lookup_worker.shutdown();
}

void VXTools::load_images() {
    // A missing file leaves an empty image: the button shows its text only.
    for (const QString& name : IMAGE_NAMES)
        images.insert(name, QIcon(widgets::resource_path(QStringLiteral("assets/%1.png").arg(name))));
}

void VXTools::define_styles() {
    // The label and frame styles are applied where used (set_status, Modal);
    // the disabled-button background is chosen once here.
    const OsInfo os = services_.os ? services_.os() : OsInfo{};
    disabled_background_ = widgets::choose_disabled_background(os.name, os.version);
    widgets::apply_disabled_background(disabled_background_);
}

void VXTools::add_menu(QWidget* window) {
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("menubar"));
    if (auto* layout = window->layout()) layout->setMenuBar(bar);

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("menu_file"));
    file->setTearOffEnabled(false);
    QAction* preferences = file->addAction(QStringLiteral("Preferences"));
    preferences->setEnabled(false);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &VXTools::on_destroy);

    // The discovery panel is built after the menu: looked up when chosen.
    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("menu_tools"));
    tools->setTearOffEnabled(false);
    connect(tools->addAction(FLEET_ACTION_TEXT), &QAction::triggered, this, [this] {
        if (auto* discovery = findChild<Discovery*>(QStringLiteral("discovery"))) discovery->open_fleet_dialog();
    });
    connect(tools->addAction(EXPORT_ACTION_TEXT), &QAction::triggered, this, [this] {
        if (auto* discovery = findChild<Discovery*>(QStringLiteral("discovery"))) discovery->export_list();
    });
    connect(tools->addAction(HISTORY_ACTION_TEXT), &QAction::triggered, this, [this] { open_history_dialog(root, history_file()); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("menu_help"));
    help->setTearOffEnabled(false);
    connect(help->addAction(QStringLiteral("View license")), &QAction::triggered, this, &VXTools::show_license);
    help->addSeparator();
    connect(help->addAction(QStringLiteral("Check for updates")), &QAction::triggered, this,
            &VXTools::check_for_updates);
    help->addSeparator();
    connect(help->addAction(QStringLiteral("About")), &QAction::triggered, this, &VXTools::show_about);
}

void VXTools::create_widgets() {
    auto* grid = qobject_cast<QGridLayout*>(layout());

    grid->addWidget(new Discovery(this), 0, 0);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    grid->addWidget(separator, 0, 1, Qt::AlignHCenter);

    grid->addWidget(new Flasher(this), 0, 2);

    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setTextFormat(Qt::PlainText);  // texts from controllers and servers
    widgets::set_label_colour(status_label_, widgets::DEFAULT_COLOUR);
    grid->addWidget(status_label_, 1, 0, 1, 3);

    progressbar_ = new widgets::ProgressBar(this);
    progressbar_->setObjectName(QStringLiteral("progressbar"));
    progressbar_->set_mode(widgets::ProgressBar::Mode::determinate);
    grid->addWidget(progressbar_, 2, 0, 1, 3);
}

void VXTools::set_status(const QString& msg, const QString& level) {
    status_label_->setText(msg);
    widgets::set_label_colour(status_label_, widgets::level_colour(level));
}

// ------------------------------------------------------------- settings

void VXTools::read_config() {
    config = settings::DEFAULTS;
    bad_settings_file_ = false;
    unsaved_setting_in_file_ = false;

    const QFileInfo info(config_file_);
    if (info.exists()) {
        QFile file(config_file_);
        std::optional<settings::SettingsFile> parsed;
        if (info.isFile() && info.size() <= MAX_SETTINGS_BYTES && file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            parsed = settings::parse_settings(
                std::string_view(text.constData(), static_cast<size_t>(text.size())));
        }
        if (parsed) {
            config = std::move(parsed->config);
            unsaved_setting_in_file_ = parsed->holds_unsaved;
        } else
            bad_settings_file_ = info.isFile();  // kept aside before the next write
    }

    if (auto stored = services_.credentials->read()) config[settings::PASSWORD_SETTING] = stored->toStdString();

    if (!is_regular_file(qt_text(config[settings::FIRMWARE_SETTING]))) config[settings::FIRMWARE_SETTING] = "";
    auto kept = nlohmann::ordered_json::array();
    for (const auto& path : config[settings::FIRMWARES_SETTING])
        if (is_regular_file(qt_text(path))) kept.push_back(path);
    config[settings::FIRMWARES_SETTING] = kept;

    vars.ip_address->set(qt_text(config[settings::IP_ADDRESS_SETTING]));
    vars.username->set(qt_text(config[settings::USERNAME_SETTING]));
    vars.password->set(qt_text(config[settings::PASSWORD_SETTING]));
    vars.firmware->set(qt_text(config[settings::FIRMWARE_SETTING]));
    vars.firmwares.clear();
    for (const auto& path : config[settings::FIRMWARES_SETTING]) vars.firmwares << qt_text(path);

    // A text the window system cannot take leaves the window as it is.
    apply_geometry(root, qt_text(config[settings::GEOMETRY_SETTING]));
}

bool VXTools::write_config() {
    const std::pair<const char*, widgets::StringVar*> texts[] = {
        {settings::IP_ADDRESS_SETTING, vars.ip_address}, {settings::USERNAME_SETTING, vars.username},
        {settings::PASSWORD_SETTING, vars.password},     {settings::FIRMWARE_SETTING, vars.firmware},
    };
    if (config_dirty) {
        QStringList saved_firmwares;
        for (const auto& path : config[settings::FIRMWARES_SETTING]) saved_firmwares << qt_text(path);
        bool differs = vars.firmwares != saved_firmwares;
        for (const auto& [key, var] : texts) differs = differs || var->get() != qt_text(config[key]);
        if (differs) {
            for (const auto& [key, var] : texts) config[key] = var->get().toStdString();
            auto firmwares = nlohmann::ordered_json::array();
            for (const QString& path : vars.firmwares) firmwares.push_back(path.toStdString());
            config[settings::FIRMWARES_SETTING] = firmwares;
        } else {
            config_dirty = false;
        }
    }

    const QString geometry = geometry_text(root);
    if (geometry != qt_text(config[settings::GEOMETRY_SETTING])) {
        config[settings::GEOMETRY_SETTING] = geometry.toStdString();
        config_dirty = true;
    }
    // An old file's password leaves the disk at the first close, even when
    // nothing else changed.
    if (unsaved_setting_in_file_) config_dirty = true;
    if (!config_dirty) return true;

    // The password goes to the credential store, or is not kept at all.
    services_.credentials->write(qt_text(config[settings::PASSWORD_SETTING]));

    keep_bad_settings_file();
    QDir().mkpath(QFileInfo(config_file_).absolutePath());
    // Written beside the file and renamed over it: a crash or a full disk
    // never leaves half a file.
    QSaveFile file(config_file_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::string text = settings::format_settings(config);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

void VXTools::keep_bad_settings_file() {
    if (!bad_settings_file_) return;
    const QString kept = config_file_ + QStringLiteral(".bad");
    QFile::remove(kept);
    if (QFile::rename(config_file_, kept)) bad_settings_file_ = false;
}

// ------------------------------------------------------------ help menu

void VXTools::show_license() {
    const QString name = qt_text(APPNAME);
    widgets::show_info(root, name, QStringLiteral("%1 license agreement:").arg(name), license_text());
}

void VXTools::show_about() {
    const QString name = qt_text(APPNAME);
    widgets::show_info(root, name, name, about_text());
}

QString VXTools::download_page() const {
    const auto key = std::string(settings::DOWNLOAD_PAGE_SETTING);
    if (config.contains(key) && config[key].is_string()) {
        const QString page = qt_text(config[key]);
        if (page.startsWith(QLatin1String("https://"))) return page;
    }
    return qt_text(model::DOWNLOAD_PAGE_URL);
}

void VXTools::check_for_updates() { widgets::open_in_browser(download_page()); }

// ------------------------------------------------------- close sequence

bool VXTools::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close) {
        event->ignore();
        on_destroy();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void VXTools::on_destroy() {
    if (exiting) return;  // a second close request while closing
    exiting = true;
    // The flasher panel and a dialog flashing several controllers.
    bool stopping = false;
    for (QWidget* child : findChildren<QWidget*>()) {
        auto* flash = dynamic_cast<FlashState*>(child);
        if (flash && flash->flashing()) {
            flash->cancel_flash();
            stopping = true;
        }
    }
    if (stopping) {
        QTimer::singleShot(CLOSE_GRACE_MS, this, &VXTools::on_destroy_end);
        return;
    }
    on_destroy_end();
}

void VXTools::on_destroy_end() {
    // The worker may still be in a flash or a lookup: the window keeps
    // answering and repainting until it is done.
    executor.stop_accepting();
    lookup_worker.stop_accepting();
    finish_when_worker_done();
}

void VXTools::finish_when_worker_done() {
    if (!executor.drained() || !lookup_worker.drained()) {
        QTimer::singleShot(CLOSE_POLL_MS, this, &VXTools::finish_when_worker_done);
        return;
    }
    executor.shutdown();
    lookup_worker.shutdown();
    write_config();
    root->removeEventFilter(this);
    root->hide();
    root->deleteLater();
}

}  // namespace vx::gui
