// "Flash several controllers…": one firmware, or the newest firmware of
// each model from the firmware server, onto the controllers of the last
// discovery (and addresses added by hand), several at a time, on the
// window's worker. The run's observer posts every report to the UI thread;
// widgets are only ever touched there.
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "device/firmware/latest.hpp"
#include "device/fleet/fleet_run.hpp"
#include "gui/fleet_list.hpp"
#include "gui/flash_state.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

namespace vx::gui {

class VXTools;

inline const QString FLEET_DIALOG_TITLE = QStringLiteral("Flash several controllers");
// The rows follow each controller's transfer this often at most.
inline constexpr std::chrono::milliseconds FLEET_PROGRESS_EVERY{100};

class FleetDialog final : public QDialog, public FlashState {
    Q_OBJECT
public:
    // Opens on the form values of the window and the controllers given.
    FleetDialog(VXTools* root, const std::vector<ListedDevice>& discovered);
    ~FleetDialog() override;

    void start();
    void cancel_all();
    // Asks first while a run goes on; closes once it has ended.
    void request_close();
    void select_all();
    void select_none();
    void set_filter(const QString& text);
    // Asks for an address (ask_address) and adds it.
    void add_address();
    AddResult add_address(const QString& text);
    void select_local_file();
    // "One file for all" (false) or "Newest firmware for each model" (true).
    void set_newest_per_model(bool newest);
    bool newest_per_model() const;

    bool flashing() const override { return running_; }
    void cancel_flash() override { cancel_all(); }

    const FleetList& list() const { return list_; }
    // The run's options as the form reads now.
    flash::FlashOptions options() const;

    // What the dialog asks of the world; tests replace them.
    fleet::RunSeam seam;
    std::function<std::optional<QString>()> ask_address;
    std::function<bool()> confirm_cancel;
    // Asked before one file goes to controllers of several models (named
    // like "vx25: 2, vx35: 1"); true: write it into all of them.
    std::function<bool(const QString& models)> confirm_one_file_for_models;
    // Where "Newest firmware for each model" looks (the window's firmware
    // server settings) and keeps the files (the window's firmware folder).
    firmware::LatestFirmwareSettings latest_server;
    QString firmwares_dir;

protected:
    void reject() override;

private:
    class Run;

    void build_form();
    void add_firmware_row(QGridLayout* grid);
    void add_login_row(QGridLayout* grid);
    void add_option_rows(QGridLayout* grid);
    void add_filter_row(QGridLayout* grid);
    void add_tree(QGridLayout* grid);
    void add_message_and_buttons(QGridLayout* grid);
    void fill_tree();
    void show_row(std::size_t row);
    void show_rows_shown();
    void show_selection_count();
    void show_firmware_choice();
    QString firmware_text(const FleetRow& row) const;
    void set_message(const QString& text, bool error);
    void set_running(bool running);
    void on_started(const flash::Target& target);
    void on_event(const flash::Target& target, const flash::FlashEvent& event);
    void on_finished(const flash::FlashOutcome& outcome);
    void run_ended();

    VXTools* root_;
    FleetList list_;
    std::shared_ptr<Run> run_;
    bool running_ = false;
    bool close_when_ended_ = false;
    QString history_warning_;  // why the run's flashes could not all be recorded

    QComboBox* cmb_firmware_ = nullptr;
    QPushButton* btn_firmware_select_ = nullptr;
    QRadioButton* rad_one_file_ = nullptr;
    QRadioButton* rad_newest_ = nullptr;
    QLineEdit* inp_username_ = nullptr;
    QLineEdit* inp_password_ = nullptr;
    QSpinBox* spn_jobs_ = nullptr;
    QCheckBox* chk_confirm_ = nullptr;
    QLineEdit* inp_skip_ = nullptr;
    QLineEdit* inp_filter_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* lbl_message_ = nullptr;
    QPushButton* btn_start_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
    QPushButton* btn_close_ = nullptr;
    std::vector<QWidget*> form_;  // disabled while a run goes on
};

}  // namespace vx::gui
