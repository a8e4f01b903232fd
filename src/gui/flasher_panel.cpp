/*
 * Builds the flasher form on a six-column grid whose fields are bound to the shared values in
 * root->vars, and drives two kinds of background work. A flash runs on root->executor together
 * with its history record. Its events travel through the queue of a shared Run and are drained on
 * the UI thread by check_flash_queue, which a single-shot timer re-arms while flashing_ holds;
 * finish_flash is the completion posted back. The latest-firmware lookup runs on
 * root->lookup_worker, bracketed by looking_up_ and a busy cursor until show_latest_firmware opens
 * a dialog that can set the found path and start a flash. run_ is held by both the panel and the
 * worker task, so its queue, cancel flag and history fault outlive the call that made them.
 */
#include "gui/flasher_panel.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <exception>

#include "common/app.hpp"
#include "device/history/recorder.hpp"
#include "gui/form_parts.hpp"
#include "gui/paths.hpp"
#include "gui/vxtools.hpp"
#include "widgets/browser.hpp"
#include "widgets/message_box.hpp"
#include "widgets/modal.hpp"
#include "widgets/padding.hpp"
#include "widgets/progress_bar.hpp"
#include "widgets/select_location.hpp"
#include "gui/failure_text.hpp"

namespace vx::gui {

namespace {

// Rows 0 to FORM_ROWS - 1 hold the form; row FORM_ROWS is the empty stretch below it.
constexpr int COLUMNS = 6;
constexpr int MIN_COLUMN_WIDTH = 45;
constexpr int FORM_ROWS = 10;

QString app_name() { return qt(APPNAME); }

QString dialog_title() { return QStringLiteral("%1 - Flasher").arg(app_name()); }

// A member of a record from outside as text; anything else reads as empty.
QString member_text(const nlohmann::ordered_json& record, const char* key) {
    // Anything other than a string member reads as empty: a non-object record, a missing key, or a
    // value such as {"path": 5}.
    if (!record.is_object()) return {};
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// The progress bar takes an int, so byte counts are clamped: 5000000000 becomes 2147483647, and -1
// becomes 0.
int bar_number(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}


QLabel* make_label(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* make_entry(QWidget* parent, const char* name, widgets::StringVar* var) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromLatin1(name));
    widgets::bind(entry, var);
    return entry;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text, const QIcon& icon) {
    auto* button = new QPushButton(icon, text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Return presses a focused button as Space does.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// A missing member leaves its place empty; a record without "new_sw" reads "Stable firmware  found
// for …".
QString latest_firmware_text(const nlohmann::ordered_json& record) {
    return QStringLiteral(
               "Stable firmware %1 found for %2 HW %3 (SW %4).\n\nBefore flashing the firmware, read the list of "
               "changes to see if it will be necessary to update the settings on the device afterwards.")
        .arg(member_text(record, "new_sw"), member_text(record, "device"), member_text(record, "hw_version"),
             member_text(record, "sw_version"));
}

Flasher::Flasher(VXTools* root_frame) : QFrame(root_frame), root(root_frame) {
    setObjectName(QStringLiteral("flash"));
    // The lookup settings are read from the root's config once, when the panel is built.
    lookup_latest_firmware = real_latest_firmware(firmware::latest_firmware_settings_from(root->config));
    firmwares_dir = gui::firmwares_dir();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    // Every column has the same stretch and minimum width, so the two buttons spanning three
    // columns each split the row evenly.
    for (int column = 0; column < COLUMNS; ++column) {
        grid->setColumnStretch(column, 1);
        grid->setColumnMinimumWidth(column, MIN_COLUMN_WIDTH);
    }
    // The form keeps its natural height at the top; the room below is empty.
    for (int row = 0; row < FORM_ROWS; ++row) grid->setRowStretch(row, 0);
    grid->setRowStretch(FORM_ROWS, 1);

    const Vars& vars = root->vars;
    grid->addWidget(make_label(this, "lbl_firmware", QStringLiteral("Firmware")), 0, 0, 1, COLUMNS, Qt::AlignBottom);

    // Read-only: an entry can be picked, nothing typed; the shown text is
    // the shared firmware path, which need not be one of the entries.
    cmb_firmware_ = make_read_only_combo(this, "cmb_firmware");
    show_entries();
    widgets::bind(cmb_firmware_->lineEdit(), vars.firmware);
    // Only a pick from the list fires activated; the deselection is deferred by _selection_clear.
    connect(cmb_firmware_, &QComboBox::activated, this,
            [this] { _selection_clear(cmb_firmware_->objectName()); });
    grid->addWidget(cmb_firmware_, 1, 0, 1, COLUMNS, Qt::AlignTop);

    auto* btn_select = make_button(this, "btn_firmware_select", QStringLiteral("Choose a local file"),
                                   root->images.value(QStringLiteral("folder-open")));
    connect(btn_select, &QPushButton::clicked, this, &Flasher::select_local_file);
    grid->addWidget(btn_select, 2, 0, 1, 3, Qt::AlignTop);

    auto* btn_latest = make_button(this, "btn_get_latest_firmware", QStringLiteral("Get the latest firmware"),
                                   root->images.value(QStringLiteral("cloud-arrow-down")));
    connect(btn_latest, &QPushButton::clicked, this, &Flasher::get_latest_firmware);
    grid->addWidget(btn_latest, 2, 3, 1, 3, Qt::AlignTop);

    grid->addWidget(make_label(this, "lbl_ip", QStringLiteral("IP address")), 3, 0, 1, COLUMNS, Qt::AlignBottom);
    auto* inp_ip = make_entry(this, "inp_ip", vars.ip_address);
    grid->addWidget(inp_ip, 4, 0, 1, COLUMNS, Qt::AlignTop);
    grid->addWidget(make_label(this, "lbl_username", QStringLiteral("Username")), 5, 0, 1, COLUMNS, Qt::AlignBottom);
    auto* inp_username = make_entry(this, "inp_username", vars.username);
    grid->addWidget(inp_username, 6, 0, 1, COLUMNS, Qt::AlignTop);
    grid->addWidget(make_label(this, "lbl_password", QStringLiteral("Password")), 7, 0, 1, COLUMNS, Qt::AlignBottom);
    auto* inp_password = make_entry(this, "inp_password", vars.password);
    inp_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(inp_password, 8, 0, 1, COLUMNS, Qt::AlignTop);

    // This one button shows, in turn, the flash text, CANCEL_TEXT, CANCELLING_TEXT or
    // FLASHING_TEXT, and start_flash reads a press during a run as a cancel.
    btn_flash_ = make_button(this, "btn_flash", FLASH_BUTTON_TEXT, root->images.value(QStringLiteral("download")));
    connect(btn_flash_, &QPushButton::clicked, this, &Flasher::start_flash);
    grid->addWidget(btn_flash_, 9, 0, 1, COLUMNS);

    // Top to bottom, left to right, as the form reads.
    setTabOrder(cmb_firmware_, btn_select);
    setTabOrder(btn_select, btn_latest);
    setTabOrder(btn_latest, inp_ip);
    setTabOrder(inp_ip, inp_username);
    setTabOrder(inp_username, inp_password);
    setTabOrder(inp_password, btn_flash_);

    widgets::add_padding(this);

    // Single-shot, and re-armed only by check_flash_queue while flashing_ holds, so polling stops
    // on its own after a run ends.
    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &Flasher::check_flash_queue);
}

void Flasher::show_entries() {
    // Giving an editable combo box entries puts the first one into its text;
    // the shown path must stay the shared value.
    const QSignalBlocker quiet(cmb_firmware_->lineEdit());
    const QString shown = root->vars.firmware->get();
    cmb_firmware_->clear();
    cmb_firmware_->addItems(root->vars.firmwares);
    // A path that is not in the list gives index -1, so no entry is current; the line below then
    // restores the shown text either way.
    cmb_firmware_->setCurrentIndex(static_cast<int>(root->vars.firmwares.indexOf(shown)));
    cmb_firmware_->lineEdit()->setText(shown);
}

FlashRequest Flasher::get_variables() const {
    const Vars& vars = root->vars;
    return {vars.firmware->get().toStdString(), vars.ip_address->get().toStdString(),
            vars.username->get().toStdString(), vars.password->get().toStdString()};
}

void Flasher::start_flash() {
    const FlashRequest request = get_variables();
    if (flashing_) {
        cancel_flash();
        return;
    }
    // Username and password may be empty; only the address and the firmware path are required.
    if (request.ip_address.empty() || request.firmware_path.empty()) {
        root->set_status(QStringLiteral("Form is invalid"), QStringLiteral("ERROR"));
        return;
    }

    btn_flash_->setText(CANCEL_TEXT);
    widgets::ProgressBar* bar = root->get_progressbar();
    bar->set_mode(widgets::ProgressBar::Mode::indeterminate);
    bar->start();
    // The run and flashing_ are set before the first drain so that check_flash_queue arms the poll
    // timer.
    run_ = std::make_shared<Run>();
    flashing_ = true;
    check_flash_queue();

    // The flash works on the values of this press; later edits don't reach it.
    // It is recorded on the worker too, also when the window is closing.
    auto flash = run_flash;
    const auto history = root->history_file();
    const bool handed_in = root->executor.submit<flash::FlashOutcome>(
        [flash, request, history, run = run_] {
            flash::FlashOutcome outcome = flash(request, run->context);
            if (history) {
                // A flash the user cancelled was stopped, not failed.
                flash::FlashOutcome recorded = outcome;
                // Only a failed run whose cancel was requested counts as interrupted; a run that
                // succeeded despite a late cancel is recorded as it ended.
                if (run->context.cancel.cancelled() && !outcome.success) recorded.interrupted = true;
                // Written on the worker before the completion is posted, so show_ending on the UI
                // thread sees it.
                run->history_fault =
                    history::RunRecorder(*history, request.firmware_path, history::SOURCE_WINDOW).record(recorded);
            }
            return outcome;
        },
        [this](const TaskOutcome<flash::FlashOutcome>& outcome) { finish_flash(outcome); });
    // run_ stays set, but with flashing_ false the timer armed above fires once more and does not
    // re-arm.
    if (!handed_in) {  // the window is closing: nothing will run
        flashing_ = false;
        bar->stop();
        btn_flash_->setText(FLASH_BUTTON_TEXT);
    }
}

bool Flasher::cancel_requested() const { return flashing_ && run_ && run_->context.cancel.cancelled(); }

bool Flasher::progress_pending() const { return run_ && !run_->queue.empty(); }

void Flasher::cancel_flash() {
    // The button stays disabled until finish_flash, so a second press cannot reach the run.
    if (run_) run_->context.cancel.cancel();
    btn_flash_->setEnabled(false);
    btn_flash_->setText(CANCELLING_TEXT);
}

// Called on TransferStarted: the bar switches from indeterminate to counting up to the transfer's
// total.
void Flasher::upload_begun(std::int64_t total) {
    widgets::ProgressBar* bar = root->get_progressbar();
    bar->stop();
    btn_flash_->setEnabled(false);
    btn_flash_->setText(FLASHING_TEXT);
    bar->set_mode(widgets::ProgressBar::Mode::determinate);
    bar->set_maximum(bar_number(total));
    bar->set_value(0);
}

void Flasher::show_event(const flash::FlashEvent& event) {
    if (const auto* notice = std::get_if<flash::Notice>(&event)) {
        // A notice without a level sets the status with an empty level.
        root->set_status(qt(notice->text), notice->level ? qt(*notice->level) : QString());
    } else if (const auto* started = std::get_if<flash::TransferStarted>(&event)) {
        upload_begun(started->total);
    } else if (const auto* progress = std::get_if<flash::TransferProgress>(&event)) {
        root->set_status(qt(flash::progress_text(*progress)), QString());
        root->get_progressbar()->set_value(bar_number(progress->done));
    }
}

void Flasher::check_flash_queue() {
    while (auto event = run_ ? run_->queue.take() : std::nullopt) show_event(*event);
    if (flashing_) poll_timer_.start(FLASH_QUEUE_POLL_MS);
}

void Flasher::finish_flash(const TaskOutcome<flash::FlashOutcome>& outcome) {
    // The window is closing: it only waits for the task.
    if (root->exiting) return;

    // Each flash has its own cancel request: none outlives its flash.
    const bool cancelled = run_->context.cancel.cancelled();
    // flashing_ is cleared before the final drain, so that drain does not re-arm the timer.
    flashing_ = false;
    poll_timer_.stop();
    check_flash_queue();  // the last messages, before the result

    widgets::ProgressBar* bar = root->get_progressbar();
    bar->stop();
    bar->set_mode(widgets::ProgressBar::Mode::determinate);
    bar->set_maximum(100);
    btn_flash_->setEnabled(true);
    btn_flash_->setText(FLASH_BUTTON_TEXT);

    // No value means the task threw, and its exception gives the text; a value without a result
    // gives its own message.
    if (!outcome.value || outcome.value->without_result()) {
        const QString why = outcome.value ? qt(outcome.value->message) : failure_text(outcome.error);
        show_ending(QStringLiteral("Flashing failed: %1").arg(why), QStringLiteral("ERROR"));
        return;
    }
    const flash::flash_result& result = *outcome.value->result;
    show_ending(qt(result.msg), qt(result.level));
    // A successful firmware joins the list; a cancelled failure shows only the status line, with
    // no error box.
    if (result.success) {
        update_firmwares();
        widgets::show_info(root->root, app_name(), QStringLiteral("Successfully flashed the firmware to the device."));
    } else if (!cancelled) {
        widgets::show_error(root->root, app_name(), QStringLiteral("Failed to flash the firmware to the device."));
    }
}

void Flasher::show_ending(const QString& text, const QString& level) {
    const auto& fault = run_->history_fault;
    if (!fault) {
        root->set_status(text, level);
        return;
    }
    // For example "Flashing failed: timeout  Warning: …", keeping the level of the main text.
    root->set_status(QStringLiteral("%1  Warning: %2").arg(text, qt(history::write_failure_text(*fault))), level);
}

void Flasher::update_firmwares() { add_firmware(root->vars.firmware->get()); }

void Flasher::add_firmware(const QString& firmware) {
    if (!root->vars.firmwares.contains(firmware)) {
        root->vars.firmwares.append(firmware);
        show_entries();
    }
    // Marked dirty even when the path was already listed.
    root->config_dirty = true;
}

void Flasher::select_local_file() {
    const QString chosen = widgets::select_location(root->vars.firmware->get(), true, root->root);
    // An empty choice leaves the shared firmware path as it was.
    if (!chosen.isEmpty()) root->vars.firmware->set(chosen);
}

void Flasher::get_latest_firmware() {
    // looking_up_ is set only once the worker accepted the lookup, so a refused submit leaves no
    // stuck flag or busy cursor.
    if (looking_up_) return;  // one lookup at a time
    const FlashRequest login = get_variables();
    auto lookup = lookup_latest_firmware;
    const std::string directory = firmwares_dir.toStdString();
    const bool handed_in = root->lookup_worker.submit<firmware::LatestFirmwareResult>(
        [lookup, login, directory] { return lookup(login, directory); },
        [this](const TaskOutcome<firmware::LatestFirmwareResult>& outcome) { show_latest_firmware(outcome); });
    if (!handed_in) return;  // the window is closing
    looking_up_ = true;
    // The window answers and repaints while the server is asked.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void Flasher::show_latest_firmware(const TaskOutcome<firmware::LatestFirmwareResult>& outcome) {
    looking_up_ = false;
    // The flag and cursor are restored before the exiting check, so the override cursor is always
    // popped.
    QApplication::restoreOverrideCursor();
    if (root->exiting) return;
    const QString title = dialog_title();
    if (!outcome.value) {
        widgets::show_error(root->root, title, failure_text(outcome.error));
        return;
    }
    const firmware::LatestFirmwareResult& found = *outcome.value;
    if (!found.ok || !found.record) {
        // A failed lookup without a message shows an empty error box.
        widgets::show_error(root->root, title, found.message ? qt(*found.message) : QString());
        return;
    }

    const nlohmann::ordered_json record = *found.record;
    const QString changelog = member_text(record, "fw_changelog");
    const QString path = member_text(record, "path");
    widgets::ModalOptions options;
    options.title = title;
    options.text = latest_firmware_text(record);
    options.actions = {
        {QStringLiteral("View changelog"),
         [changelog](widgets::Modal&) {
             // Only a web page ever goes to the browser.
             if (changelog.startsWith(QLatin1String("https://")) || changelog.startsWith(QLatin1String("http://")))
                 widgets::open_in_browser(changelog);
         }},
        {QStringLiteral("Flash"), [this, path](widgets::Modal& dialog) { set_firmware_and_flash(dialog, path); },
         true},
        {QStringLiteral("Cancel"), [](widgets::Modal& dialog) { dialog.close(); }},
    };
    options.icon = widgets::IconPair{ICON_FILE, ICON_PICTURE};
    widgets::Modal dialog(root->root, std::move(options));
}

// The path is set before start_flash, whose get_variables then reads the new value.
void Flasher::set_firmware_and_flash(widgets::Modal& dialog, const QString& path) {
    dialog.close();
    root->vars.firmware->set(path);
    start_flash();
}

void Flasher::_selection_clear(const QString& name) {
    // On the next turn of the event loop, once the pick has been drawn.
    QTimer::singleShot(0, this, [this, name] {
        // Found by object name; if no such combo exists, nothing happens.
        if (auto* combo = findChild<QComboBox*>(name)) combo->lineEdit()->deselect();
    });
}

}  // namespace vx::gui
