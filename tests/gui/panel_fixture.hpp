// A whole window (main frame and both panels) on a scratch settings file,
// with the desktop's boxes, browser and file chooser replaced by recorders.
// The panels' device calls are replaced by each test.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/flash/context.hpp"
#include "gui/credential_store.hpp"
#include "gui/discovery_panel.hpp"
#include "gui/flasher_panel.hpp"
#include "gui/vxtools.hpp"
#include "widgets/browser.hpp"
#include "widgets/message_box.hpp"
#include "widgets/select_location.hpp"

namespace vx::test {

class NoCredentials final : public gui::CredentialStore {
public:
    std::optional<QString> read() override { return std::nullopt; }
    bool write(const QString&) override { return false; }
};

// Holds a task on the worker until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// Waits on the worker until the window raises the flash's cancel request.
inline void wait_for_cancel_request(const flash::FlashContext& run) {
    while (!run.cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

inline flash::FlashEvent text_message(std::string text, std::optional<std::string> level = std::nullopt) {
    return flash::Notice{std::move(text), std::move(level)};
}

// A TFTP data packet as a flash reports it: the first also starts the transfer.
inline void send_packet(flash::FlashContext& run, int block, int packets) {
    if (block == 1) run.print_msg(flash::TransferStarted{packets, flash::Unit::packets});
    run.print_msg(flash::TransferProgress{block, packets, flash::Unit::packets});
}

// The outcome of a flash that ended with `result`.
inline flash::FlashOutcome outcome_of(flash::flash_result result) {
    flash::FlashOutcome outcome;
    outcome.success = result.success;
    outcome.kind = result.kind;
    outcome.message = result.msg;
    outcome.level = result.level;
    outcome.result = std::move(result);
    return outcome;
}

struct Window {
    QTemporaryDir dir;
    QPointer<QWidget> root;
    QPointer<gui::VXTools> frame;
    QPointer<gui::Discovery> discovery;
    QPointer<gui::Flasher> flasher;
    std::vector<widgets::MessageBoxRecord> boxes;
    std::vector<QString> browsed;
    QString chooser_answer;

    Window() {
        widgets::set_message_box_observer([this](const widgets::MessageBoxRecord& box) { boxes.push_back(box); });
        widgets::set_browser_observer([this](const QString& address) { browsed.push_back(address); });
        widgets::set_chooser([this](const widgets::ChooserRequest&) { return chooser_answer; });

        root = new QWidget;
        root->setWindowTitle(QStringLiteral("VXTools"));
        gui::VXToolsServices services;
        services.config_file = dir.filePath(QStringLiteral("settings.json"));
        services.credentials = std::make_shared<NoCredentials>();
        services.os = [] { return gui::OsInfo{QStringLiteral("Linux"), QStringLiteral("6.1")}; };
        // The window's flashes are recorded here, never in the user's history.
        services.history_file = history_file();
        frame = new gui::VXTools(root, services);
        discovery = frame->findChild<gui::Discovery*>(QStringLiteral("discovery"));
        flasher = frame->findChild<gui::Flasher*>(QStringLiteral("flash"));
        flasher->firmwares_dir = dir.filePath(QStringLiteral("firmwares"));
    }

    ~Window() {
        delete root.data();
        widgets::set_message_box_observer({});
        widgets::set_browser_observer({});
        widgets::set_chooser({});
    }

    QString settings_file() const { return dir.filePath(QStringLiteral("settings.json")); }
    std::filesystem::path history_file() const { return dir.filePath(QStringLiteral("history.sqlite3")).toStdString(); }

    // A firmware file that exists, so the settings keep it.
    QString firmware_file(const QString& name) const {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("firmware");
        return path;
    }

    template <class T>
    T* child(QWidget* panel, const char* name) const {
        return panel->findChild<T*>(QString::fromLatin1(name));
    }
    QLabel* status() const { return frame->status_label(); }
    QColor status_colour() const { return status()->palette().color(QPalette::WindowText); }
};

}  // namespace vx::test
