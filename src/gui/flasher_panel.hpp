// The window's right half: the flash form bound to the shared form values,
// the flash button that starts, cancels and follows a flash run on the
// window's worker, and the lookup of the addressed controller's latest
// firmware with a dialog that flashes it at once.
#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>

#include <memory>

#include "device/history/fault.hpp"
#include "gui/device_calls.hpp"
#include "gui/executor.hpp"
#include "gui/flash_state.hpp"
#include "gui/queued_events.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vx::widgets {
class Modal;
}

namespace vx::gui {

class VXTools;

inline const QString FLASH_BUTTON_TEXT = QStringLiteral("Flash the firmware to the device");
inline const QString CANCEL_TEXT = QStringLiteral("Cancel");
inline const QString CANCELLING_TEXT = QStringLiteral("Cancelling ...");
inline const QString FLASHING_TEXT = QStringLiteral("Flashing ...");
// How often the progress queue is drained while a flash runs.
inline constexpr int FLASH_QUEUE_POLL_MS = 50;

class Flasher final : public QFrame, public FlashState {
    Q_OBJECT
public:
    explicit Flasher(VXTools* root);

    FlashRequest get_variables() const;
    void start_flash();
    void cancel_flash() override;
    void check_flash_queue();
    void finish_flash(const TaskOutcome<flash::FlashOutcome>& outcome);
    void update_firmwares();
    // Puts `path` into the list of firmware files flashed, once.
    void add_firmware(const QString& path);
    void select_local_file();
    // Starts the lookup on the worker; the window keeps answering meanwhile.
    void get_latest_firmware();
    // The lookup's answer, on the UI thread: the dialog, or why not.
    void show_latest_firmware(const TaskOutcome<firmware::LatestFirmwareResult>& outcome);
    void set_firmware_and_flash(widgets::Modal& dialog, const QString& path);
    void _selection_clear(const QString& name);

    bool flashing() const override { return flashing_; }
    bool looking_up() const { return looking_up_; }
    // Whether the running flash has been asked to stop.
    bool cancel_requested() const;
    // Whether messages of the last flash still wait to be shown.
    bool progress_pending() const;

    VXTools* root;
    // The device layer; tests give their own.
    FlashCall run_flash = real_flash();
    LatestFirmwareCall lookup_latest_firmware;
    // The folder downloads go to.
    QString firmwares_dir;

private:
    // One flash: its context, its events on their way to the UI thread, and
    // why its record could not be kept (set on the worker before its end is
    // posted).
    struct Run {
        QueuedEvents queue;
        flash::FlashContext context{queue};
        std::optional<history::Fault> history_fault;
    };

    void show_entries();
    void show_event(const flash::FlashEvent& event);
    // The status line at the end of a flash, with a warning after it when
    // the flash could not be recorded.
    void show_ending(const QString& text, const QString& level);
    // The upload has begun: the bar counts, and it can no longer be cancelled.
    void upload_begun(std::int64_t total);

    bool flashing_ = false;
    bool looking_up_ = false;
    // The running flash, or the last one; the worker holds it too.
    std::shared_ptr<Run> run_;
    QTimer poll_timer_;
    QComboBox* cmb_firmware_ = nullptr;
    QPushButton* btn_flash_ = nullptr;
};

// The dialog's text for a latest-firmware record.
QString latest_firmware_text(const nlohmann::ordered_json& record);

}  // namespace vx::gui
