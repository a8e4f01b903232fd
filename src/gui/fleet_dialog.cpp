/*
 * Builds and drives the modal dialog that flashes many controllers in one run. The constructor
 * lays out the form, fills the tree from a FleetList and shows the idle state. start() reads the
 * form into FlashOptions, checks it, takes the checked targets from the list and hands a Run to
 * the window's executor. The Run's observer posts each report to the dialog as a queued call,
 * which updates the list row and redraws it; the executor's completion callback then calls
 * run_ended. The running_ flag decides throughout whether rows can be checked, the form edited, or
 * the dialog closed at once.
 */
#include "gui/fleet_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>

#include "common/app.hpp"
#include "device/firmware/cache.hpp"
#include "device/firmware/selection.hpp"
#include "gui/failure_text.hpp"
#include "gui/flasher_panel.hpp"
#include "gui/form_parts.hpp"
#include "gui/paths.hpp"
#include "gui/vxtools.hpp"
#include "widgets/select_location.hpp"
#include "widgets/styles.hpp"

namespace vx::gui {

namespace {

// The order matches the header labels set in add_tree; COLUMNS is the count, used to colour every
// column of a failed row.
enum Column { ADDRESS, NAME, VERSION, STATUS, PROGRESS, VERSION_AFTER, FIRMWARE, COLUMNS };

constexpr int DEFAULT_WIDTH = 960;
constexpr int DEFAULT_HEIGHT = 560;
// As much of a typed address as a message repeats.
constexpr qsizetype SHOWN_INPUT = 40;

QString title() { return QStringLiteral("%1 - %2").arg(qt(APPNAME), FLEET_DIALOG_TITLE); }

// Auto-default is turned off so that a focused button does not become the dialog's default and get
// pressed by Enter typed in a line edit; an empty sequence leaves the button without a shortcut.
QPushButton* make_button(QWidget* parent, const char* name, const QString& text, QKeySequence shortcut = {}) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    if (!shortcut.isEmpty()) button->setShortcut(shortcut);
    return button;
}

QLineEdit* make_entry(QWidget* parent, const char* name, const QString& text) {
    auto* entry = new QLineEdit(text, parent);
    entry->setObjectName(QString::fromLatin1(name));
    return entry;
}

QLabel* make_label(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// One run: the fleet and its observer, shared with the worker that runs it.
// Every report goes to the UI thread as a queued call.
class FleetDialog::Run final : public fleet::RunObserver {
public:
    // firmware is declared before fleet, so it is copied from options.firmware before options is
    // moved into fleet. In newest-per-model mode options() has already cleared that field, so
    // firmware is empty.
    Run(FleetDialog* dialog, flash::FlashOptions options, std::vector<flash::Target> targets, fleet::RunSeam seam,
        const std::optional<std::filesystem::path>& history)
        : dialog_(dialog), firmware(QString::fromStdString(options.firmware)),
          fleet(std::move(options), std::move(targets), *this, std::move(seam)) {
        // Without a history file nothing is recorded. The recorder lives in the Run so it lasts as
        // long as the fleet that writes into it.
        if (history)
            fleet.record_into(recorder_.emplace(*history, firmware.toStdString(), history::SOURCE_WINDOW));
    }

    // These callbacks come from the thread running fleet.run; the target and event are captured by
    // value so the posted copies outlive the call.
    void started(const flash::Target& target) override {
        post([target](FleetDialog& d) { d.on_started(target); });
    }
    void event(const flash::Target& target, const flash::FlashEvent& event) override {
        post([target, event](FleetDialog& d) { d.on_event(target, event); });
    }
    void finished(const flash::FlashOutcome& outcome) override {
        post([outcome](FleetDialog& d) { d.on_finished(outcome); });
    }
    // The fleet reports transfer progress at most this often, which bounds how many queued calls
    // reach the UI thread.
    std::chrono::milliseconds progress_interval() const override { return FLEET_PROGRESS_EVERY; }
    // The text is built on the reporting thread; only the assignment runs on the UI thread, where
    // run_ended reads it.
    void history_not_written(const history::Fault& fault) override {
        post([text = qt(history::write_failure_text(fault))](FleetDialog& d) { d.history_warning_ = text; });
    }

private:
    template <class Call>
    void post(Call call) {
        // The dialog goes only once the run has ended (or with the window,
        // after its worker has stopped); Qt drops calls to a deleted one.
        QPointer<FleetDialog> dialog = dialog_;
        // The first check skips posting to a dialog already gone; the copy captured in the lambda
        // is checked again because the dialog can be deleted between posting and running.
        if (FleetDialog* target = dialog.data())
            QMetaObject::invokeMethod(
                target, [dialog, call] { if (dialog) call(*dialog); }, Qt::QueuedConnection);
    }

    // A QPointer turns null once the dialog is deleted, which post relies on.
    QPointer<FleetDialog> dialog_;
    // Declared before fleet, so it is destroyed after fleet and outlives every write the fleet
    // makes into it.
    std::optional<history::RunRecorder> recorder_;

public:
    const QString firmware;
    fleet::FleetRun fleet;
};

// list_ is built from the discovered devices; the std::function members below are the real
// prompts, which tests can replace.
FleetDialog::FleetDialog(VXTools* root, const std::vector<ListedDevice>& discovered)
    : QDialog(root), root_(root), list_(discovered) {
    setObjectName(QStringLiteral("fleet_dialog"));
    setWindowTitle(title());
    setModal(true);
    // The dialog deletes itself when closed, which is why the Run and the executor's callback
    // reach it only through QPointers.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);

    ask_address = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, QStringLiteral("%1 - Add address").arg(qt(APPNAME)),
                                  QStringLiteral("Address or host name of the controller:"), QLineEdit::Normal, {}, &ok);
        // Only a cancelled input dialog gives nullopt; an accepted empty text is still returned
        // and is judged by add_address.
        if (!ok) return std::nullopt;
        return text;
    };
    confirm_cancel = [this] {
        return QMessageBox::question(this, title(),
                                     QStringLiteral("Controllers are being flashed. Cancel every flash still going on?")) ==
               QMessageBox::Yes;
    };

    confirm_one_file_for_models = [this](const QString& models) {
        return QMessageBox::question(
                   this, title(),
                   QStringLiteral("The checked controllers are of several models (%1). Write one file into all of "
                                  "them?")
                       .arg(models)) == QMessageBox::Yes;
    };
    // Both are only read by options(), when a newest-per-model run is built.
    latest_server = firmware::latest_firmware_settings_from(root->config);
    firmwares_dir = gui::firmwares_dir();

    // build_form must come first because fill_tree writes into tree_; set_running(false) then
    // enables the form and redraws each row as checkable.
    build_form();
    fill_tree();
    set_running(false);
}

FleetDialog::~FleetDialog() {
    // Should the dialog go with a run still going (the window closing), the
    // run stops; its worker is waited for by the window.
    if (run_ && running_) run_->fleet.interrupt();
}

// The helpers fill grid rows 0 to 7 from top to bottom; every helper except the last appends its
// widgets to form_, so that set_running can disable them as one group.
void FleetDialog::build_form() {
    auto* grid = new QGridLayout(this);
    add_firmware_row(grid);
    add_login_row(grid);
    add_option_rows(grid);
    add_filter_row(grid);
    add_tree(grid);
    add_message_and_buttons(grid);
}

// Row 0. Read-only like the flasher's: a pick from the list or the chooser;
// below it, one file for all or the newest of each model from the server.
void FleetDialog::add_firmware_row(QGridLayout* grid) {
    cmb_firmware_ = make_read_only_combo(this, "cmb_fleet_firmware");
    cmb_firmware_->addItems(root_->vars.firmwares);
    cmb_firmware_->lineEdit()->setText(root_->vars.firmware->get());
    // Each row shows the file name it would get in its Firmware column, so a new file redraws
    // every row.
    connect(cmb_firmware_->lineEdit(), &QLineEdit::textChanged, this, [this] {
        for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
    });
    btn_firmware_select_ = make_button(this, "btn_fleet_firmware_select", QStringLiteral("Choose a local file"));
    btn_firmware_select_->setIcon(root_->images.value(QStringLiteral("folder-open")));
    connect(btn_firmware_select_, &QPushButton::clicked, this, &FleetDialog::select_local_file);
    rad_one_file_ = new QRadioButton(QStringLiteral("One file for all"), this);
    rad_one_file_->setObjectName(QStringLiteral("rad_one_file"));
    rad_one_file_->setChecked(true);
    rad_newest_ = new QRadioButton(QStringLiteral("Newest firmware for each model"), this);
    rad_newest_->setObjectName(QStringLiteral("rad_newest_per_model"));
    // Both radios share a parent and are auto-exclusive, so this one signal fires on every change
    // of mode, whichever button was clicked.
    connect(rad_newest_, &QRadioButton::toggled, this, [this] {
        show_firmware_choice();
        for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
        show_selection_count();
    });
    auto* choice = new QHBoxLayout;
    choice->addWidget(rad_one_file_);
    choice->addWidget(rad_newest_);
    choice->addStretch(1);
    auto* column = new QVBoxLayout;
    column->addWidget(cmb_firmware_);
    column->addLayout(choice);
    grid->addWidget(make_label(this, QStringLiteral("Firmware"), cmb_firmware_), 0, 0, Qt::AlignTop);
    grid->addLayout(column, 0, 1, 1, 4);
    grid->addWidget(btn_firmware_select_, 0, 5, Qt::AlignTop);
    form_.insert(form_.end(), {cmb_firmware_, btn_firmware_select_, rad_one_file_, rad_newest_});
}

// Checking one radio unchecks the other, so checking the wanted one sets both states.
void FleetDialog::set_newest_per_model(bool newest) { (newest ? rad_newest_ : rad_one_file_)->setChecked(true); }

bool FleetDialog::newest_per_model() const { return rad_newest_->isChecked(); }

// The file's line and its chooser serve "One file for all" only.
void FleetDialog::show_firmware_choice() {
    // set_running enables everything in form_ and then calls this, which disables the file line
    // and chooser again while a run goes on or when each model gets its newest file.
    const bool one_file = !running_ && !newest_per_model();
    cmb_firmware_->setEnabled(one_file);
    btn_firmware_select_->setEnabled(one_file);
}

// Row 1: the login every controller of the run is given.
void FleetDialog::add_login_row(QGridLayout* grid) {
    // Both start from the window's current login.
    inp_username_ = make_entry(this, "inp_fleet_username", root_->vars.username->get());
    inp_password_ = make_entry(this, "inp_fleet_password", root_->vars.password->get());
    inp_password_->setEchoMode(QLineEdit::Password);
    grid->addWidget(make_label(this, QStringLiteral("Username"), inp_username_), 1, 0);
    grid->addWidget(inp_username_, 1, 1, 1, 2);
    grid->addWidget(make_label(this, QStringLiteral("Password"), inp_password_), 1, 3);
    grid->addWidget(inp_password_, 1, 4, 1, 2);
    form_.insert(form_.end(), {inp_username_, inp_password_});
}

// Rows 2 and 3: how many at once, the check afterwards, the version to skip.
void FleetDialog::add_option_rows(QGridLayout* grid) {
    spn_jobs_ = new QSpinBox(this);
    spn_jobs_->setObjectName(QStringLiteral("spn_jobs"));
    // The spin box is bounded by the range the flasher allows.
    spn_jobs_->setRange(flash::MIN_JOBS, flash::MAX_JOBS);
    spn_jobs_->setValue(flash::DEFAULT_JOBS);
    chk_confirm_ = new QCheckBox(QStringLiteral("Confirm the new version after flashing"), this);
    chk_confirm_->setObjectName(QStringLiteral("chk_confirm"));
    chk_confirm_->setChecked(true);
    grid->addWidget(make_label(this, QStringLiteral("Parallel jobs"), spn_jobs_), 2, 0);
    grid->addWidget(spn_jobs_, 2, 1);
    grid->addWidget(chk_confirm_, 2, 2, 1, 4);

    // Left empty, or filled only with spaces, it sets no skip, because options() trims it first.
    inp_skip_ = make_entry(this, "inp_skip_version", {});
    inp_skip_->setPlaceholderText(QStringLiteral("optional, e.g. 1.20"));
    grid->addWidget(make_label(this, QStringLiteral("Skip controllers already on version"), inp_skip_), 3, 0, 1, 2);
    grid->addWidget(inp_skip_, 3, 2, 1, 4);
    form_.insert(form_.end(), {spn_jobs_, chk_confirm_, inp_skip_});
}

// Row 4: the filter and the buttons that change which rows are checked.
void FleetDialog::add_filter_row(QGridLayout* grid) {
    inp_filter_ = make_entry(this, "inp_filter", {});
    inp_filter_->setPlaceholderText(QStringLiteral("Filter by name, address or version"));
    inp_filter_->setClearButtonEnabled(true);
    connect(inp_filter_, &QLineEdit::textChanged, this, &FleetDialog::set_filter);
    auto* btn_all = make_button(this, "btn_select_all", QStringLiteral("Select all"), QKeySequence(Qt::ALT | Qt::Key_L));
    auto* btn_none = make_button(this, "btn_select_none", QStringLiteral("Select none"), QKeySequence(Qt::ALT | Qt::Key_N));
    auto* btn_add = make_button(this, "btn_add_address", QStringLiteral("Add address…"), QKeySequence(Qt::ALT | Qt::Key_A));
    connect(btn_all, &QPushButton::clicked, this, &FleetDialog::select_all);
    connect(btn_none, &QPushButton::clicked, this, &FleetDialog::select_none);
    // qOverload<> picks the overload without an argument, the one that asks for the address.
    connect(btn_add, &QPushButton::clicked, this, qOverload<>(&FleetDialog::add_address));
    grid->addWidget(inp_filter_, 4, 0, 1, 3);
    grid->addWidget(btn_all, 4, 3);
    grid->addWidget(btn_none, 4, 4);
    grid->addWidget(btn_add, 4, 5);
    form_.insert(form_.end(), {btn_all, btn_none, btn_add});
}

// Row 5, the one that takes the extra height: the controllers, checked or not.
void FleetDialog::add_tree(QGridLayout* grid) {
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree_fleet"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setHeaderLabels({QStringLiteral("IP address"), QStringLiteral("Name"), QStringLiteral("Version"),
                            QStringLiteral("Status"), QStringLiteral("Progress"), QStringLiteral("Version after"),
                            QStringLiteral("Firmware")});
    tree_->header()->setStretchLastSection(false);
    // Only Status stretches; it takes whatever width the fixed columns leave.
    tree_->header()->setSectionResizeMode(STATUS, QHeaderView::Stretch);
    tree_->setColumnWidth(ADDRESS, 130);
    tree_->setColumnWidth(NAME, 140);
    tree_->setColumnWidth(VERSION, 130);
    tree_->setColumnWidth(PROGRESS, 120);
    tree_->setColumnWidth(VERSION_AFTER, 90);
    tree_->setColumnWidth(FIRMWARE, 170);
    // show_row and fill_tree block the tree's signals, so this handler sees only the user's
    // clicks. Tree row n is list row n, because fill_tree creates one item per list row in the
    // same order.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != ADDRESS || running_) return;
        const int row = tree_->indexOfTopLevelItem(item);
        if (row < 0) return;
        list_.set_checked(static_cast<std::size_t>(row), item->checkState(ADDRESS) == Qt::Checked);
        show_row(static_cast<std::size_t>(row));
        show_selection_count();
    });
    grid->addWidget(tree_, 5, 0, 1, 6);
    grid->setRowStretch(5, 1);
}

// Rows 6 and 7: the message line and the buttons that run the dialog.
void FleetDialog::add_message_and_buttons(QGridLayout* grid) {
    lbl_message_ = new QLabel(this);
    lbl_message_->setObjectName(QStringLiteral("lbl_fleet_message"));
    lbl_message_->setTextFormat(Qt::PlainText);  // addresses typed in, texts from controllers
    grid->addWidget(lbl_message_, 6, 0, 1, 6);

    btn_start_ = make_button(this, "btn_start", QStringLiteral("Start"), QKeySequence(Qt::ALT | Qt::Key_S));
    btn_cancel_ = make_button(this, "btn_cancel_all", QStringLiteral("Cancel all"));
    btn_close_ = make_button(this, "btn_close", QStringLiteral("Close"));
    connect(btn_start_, &QPushButton::clicked, this, &FleetDialog::start);
    connect(btn_cancel_, &QPushButton::clicked, this, &FleetDialog::cancel_all);
    // Escape and the title bar's close button also reach request_close, through reject.
    connect(btn_close_, &QPushButton::clicked, this, &FleetDialog::request_close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btn_start_);
    buttons->addWidget(btn_cancel_);
    buttons->addWidget(btn_close_);
    grid->addLayout(buttons, 7, 0, 1, 6);
}

// The signal blocker keeps the texts set here from reaching the itemChanged handler. clear() drops
// the old items with their bars, and each new row gets its own bar in the Progress column. After
// an address is added, the whole tree is rebuilt so that rows and list indexes stay aligned.
void FleetDialog::fill_tree() {
    const QSignalBlocker quiet(tree_);
    tree_->clear();
    for (std::size_t row = 0; row < list_.rows().size(); ++row) {
        const FleetRow& r = list_.rows()[row];
        auto* item = new QTreeWidgetItem(tree_);
        item->setText(ADDRESS, qt(r.target.shown_address()));
        item->setText(NAME, qt(r.target.name.value_or("")));
        item->setText(VERSION, qt(r.version));
        auto* bar = new QProgressBar(tree_);
        bar->setTextVisible(false);
        tree_->setItemWidget(item, PROGRESS, bar);
    }
    for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
    show_rows_shown();
    show_selection_count();
}

// at() throws for a row past the list's end; a row with no tree item is skipped.
void FleetDialog::show_row(std::size_t row) {
    const FleetRow& r = list_.rows().at(row);
    QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(row));
    if (!item) return;
    const QSignalBlocker quiet(tree_);
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Rows cannot be checked during a run, which keeps the set of targets fixed.
    if (!running_) flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    item->setCheckState(ADDRESS, r.checked ? Qt::Checked : Qt::Unchecked);
    item->setText(STATUS, qt(r.status));
    item->setToolTip(STATUS, qt(r.status));
    item->setText(VERSION_AFTER, r.outcome ? qt(r.outcome->sw_version_after.value_or("")) : QString());
    item->setText(FIRMWARE, firmware_text(r));
    const QBrush colour = r.failed() ? QBrush(widgets::ERROR_COLOUR) : QBrush();
    for (int column = 0; column < COLUMNS; ++column) item->setForeground(column, colour);
    if (auto* bar = qobject_cast<QProgressBar*>(tree_->itemWidget(item, PROGRESS))) {
        // A maximum of at least 1 keeps the bar out of its busy state: before any transfer,
        // progress_maximum is 0, so the range is 0 to 1 and the value is 0, an empty bar.
        bar->setRange(0, std::max(r.progress_maximum, 1));
        bar->setValue(r.progress_maximum > 0 ? r.progress : 0);
        bar->setVisible(r.in_run);
    }
}

// Rows are hidden rather than removed, so indexes stay aligned with the list and hidden rows keep
// their checks.
void FleetDialog::show_rows_shown() {
    for (std::size_t row = 0; row < list_.rows().size(); ++row)
        if (auto* item = tree_->topLevelItem(static_cast<int>(row))) item->setHidden(!list_.shown(row));
}

void FleetDialog::show_selection_count() {
    // During a run the message line belongs to the run, so the count does not overwrite "Flashing
    // ...".
    if (running_) return;
    QString text = QStringLiteral("%1 of %2 controllers checked").arg(list_.checked_count()).arg(list_.rows().size());
    // models is empty unless checked rows carry at least two model tags, for example "vx25: 2,
    // vx35: 1"; the warning is shown only when one file goes to all.
    if (const std::string models = checked_models(list_.rows()); !models.empty() && !newest_per_model())
        text += QStringLiteral(", of several models (%1): one file for all would go into each").arg(qt(models));
    set_message(text, false);
}

// The file and version the row got, or before the run the one file it
// would get; the newest of each model is known once it is chosen.
QString FleetDialog::firmware_text(const FleetRow& row) const {
    // After a run the row shows the file actually written. In newest-per-model mode that outcome
    // is the only place the file is known.
    if (row.outcome && row.outcome->firmware) {
        QString text = qt(row.outcome->firmware->filename().string());
        if (row.outcome->firmware_version) text += QStringLiteral(" (%1)").arg(qt(*row.outcome->firmware_version));
        return text;
    }
    // Before a run, a checked row shows the base name of the chosen path: "/fw/a.bin" gives
    // "a.bin".
    if (row.in_run || newest_per_model() || !row.checked) return {};
    return QFileInfo(cmb_firmware_->lineEdit()->text()).fileName();
}

void FleetDialog::set_message(const QString& text, bool error) {
    lbl_message_->setText(text);
    widgets::set_label_colour(lbl_message_, error ? widgets::ERROR_COLOUR : widgets::DEFAULT_COLOUR);
}

void FleetDialog::set_running(bool running) {
    // running_ is set first because show_firmware_choice and show_row read it.
    running_ = running;
    for (QWidget* widget : form_) widget->setEnabled(!running);
    show_firmware_choice();
    btn_start_->setEnabled(!running);
    btn_cancel_->setEnabled(running);
    for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
}

// The form is read as it stands at the call, so start() takes a snapshot just before the run.
flash::FlashOptions FleetDialog::options() const {
    flash::FlashOptions options;
    options.fleet = true;
    options.firmware = cmb_firmware_->lineEdit()->text().toStdString();
    options.username = inp_username_->text().toStdString();
    options.password = inp_password_->text().toStdString();
    if (newest_per_model()) {
        // Each controller gets the newest firmware of its model, looked up
        // once per model and downloaded once into the firmware folder.
        options.firmware.clear();
        firmware::FirmwareSources sources;
        sources.latest = latest_server;
        options.chooser = std::make_shared<firmware::FirmwareChooser>(
            sources, firmware::LatestFiles(latest_server, std::filesystem::path(firmwares_dir.toStdString())));
    }
    options.jobs = spn_jobs_->value();
    options.verify = chk_confirm_->isChecked();
    // Whitespace around the version is dropped; an empty field leaves skip_if_version unset.
    if (const QString skip = inp_skip_->text().trimmed(); !skip.isEmpty()) options.skip_if_version = skip.toStdString();
    return options;
}

void FleetDialog::start() {
    if (running_) return;
    flash::FlashOptions run_options = options();
    // The checks run in a fixed order: a file first (only in one-file mode), then at least one
    // checked row, then the mixed-model question; the first failing check stops the start.
    if (!newest_per_model() && !QFileInfo(QString::fromStdString(run_options.firmware)).isFile()) {
        set_message(QStringLiteral("Choose a firmware file first."), true);
        return;
    }
    if (list_.checked_count() == 0) {
        set_message(QStringLiteral("Check at least one controller first."), true);
        return;
    }
    if (const std::string models = checked_models(list_.rows()); !models.empty() && !newest_per_model()) {
        // With no function set, the run goes ahead without asking.
        if (confirm_one_file_for_models && !confirm_one_file_for_models(qt(models))) return;
    }

    // begin_run marks the rows and resets their earlier results before set_running redraws them,
    // so checked rows show "Waiting" with an empty bar. Resetting the title drops the previous
    // run's summary.
    std::vector<flash::Target> targets = list_.begin_run();
    setWindowTitle(title());
    history_warning_.clear();
    // run_ is shared with the worker's lambda below, which keeps the Run alive until fleet.run
    // returns, even after the dialog resets its own share.
    run_ = std::make_shared<Run>(this, std::move(run_options), std::move(targets), seam, root_->history_file());
    set_running(true);
    set_message(QStringLiteral("Flashing ..."), false);

    QPointer<FleetDialog> self = this;
    // The first lambda runs on the worker; the second is handed the outcome once it ends. The
    // dialog may be gone by then, hence self. run_ended comes before the failure text, so that
    // text replaces the summary.
    const bool handed_in = root_->executor.submit<std::vector<flash::FlashOutcome>>(
        [run = run_] { return run->fleet.run(); },
        [self](const TaskOutcome<std::vector<flash::FlashOutcome>>& outcome) {
            if (!self) return;
            self->run_ended();
            if (!outcome.value)
                self->set_message(QStringLiteral("Flashing failed: %1").arg(failure_text(outcome.error)), true);
        });
    if (!handed_in) {  // the window is closing
        // Undoing set_running makes the form usable again; the Run, never handed to a worker, is
        // released.
        set_running(false);
        run_.reset();
    }
}

void FleetDialog::cancel_all() {
    if (!running_ || !run_) return;
    // interrupt only asks the fleet to stop; running_ stays true until run_ended, and the button
    // is disabled so the request is not repeated.
    run_->fleet.interrupt();
    btn_cancel_->setEnabled(false);
    set_message(QStringLiteral("Cancelling ..."), false);
}

void FleetDialog::request_close() {
    if (running_) {
        // With no confirm function set, it cancels without asking. The dialog closes later, in
        // run_ended, once the worker has finished.
        if (confirm_cancel && !confirm_cancel()) return;
        close_when_ended_ = true;
        cancel_all();
        return;
    }
    QDialog::reject();
}

void FleetDialog::reject() { request_close(); }

// A target that matches no row in the run yields no index, and nothing is redrawn.
void FleetDialog::on_started(const flash::Target& target) {
    if (const auto row = list_.started(target)) show_row(*row);
}

void FleetDialog::on_event(const flash::Target& target, const flash::FlashEvent& event) {
    if (const auto row = list_.event(target, event)) show_row(*row);
}

void FleetDialog::on_finished(const flash::FlashOutcome& outcome) {
    if (const auto row = list_.finished(outcome)) show_row(*row);
}

void FleetDialog::run_ended() {
    // fleet_summary and the failure check below read only the rows that finished in this run.
    const std::vector<flash::FlashOutcome> outcomes = list_.outcomes();
    set_running(false);
    const QString summary = qt(fleet_summary(outcomes));
    const bool any_failed =
        std::any_of(outcomes.begin(), outcomes.end(), [](const flash::FlashOutcome& o) { return !o.success; });
    // A record that could not be kept is said after the summary.
    set_message(history_warning_.isEmpty() ? summary : QStringLiteral("%1  Warning: %2").arg(summary, history_warning_),
                any_failed);
    // The title carries the summary too, for a glance from the task bar.
    setWindowTitle(QStringLiteral("%1: %2").arg(title(), summary));

    const bool flashed_one =
        std::any_of(outcomes.begin(), outcomes.end(), [](const flash::FlashOutcome& o) { return o.flashed(); });
    // Only a one-file run carries a firmware path here, so only that file is added to the
    // flasher's list.
    if (flashed_one && run_ && !run_->firmware.isEmpty()) {
        if (auto* flasher = root_->findChild<Flasher*>(QStringLiteral("flash"))) flasher->add_firmware(run_->firmware);
    }
    run_.reset();
    // QDialog::reject is called directly to close without going back through request_close.
    if (close_when_ended_) QDialog::reject();
}

// FleetList checks only the rows the filter shows; hidden rows keep their state.
void FleetDialog::select_all() {
    list_.select_all();
    for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
    show_selection_count();
}

void FleetDialog::select_none() {
    list_.select_none();
    for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
    show_selection_count();
}

// Setting the text emits textChanged, which comes back here with equal text and stops; a direct
// call thus also updates the field.
void FleetDialog::set_filter(const QString& text) {
    if (inp_filter_->text() != text) inp_filter_->setText(text);  // comes back here through textChanged
    list_.set_filter(text.toStdString());
    show_rows_shown();
}

void FleetDialog::add_address() {
    if (running_ || !ask_address) return;
    if (const auto text = ask_address()) add_address(*text);
}

// An invalid entry echoes at most SHOWN_INPUT characters of the trimmed text. A known controller
// is checked again and rows are redrawn in place. A new one is appended, so the tree is rebuilt.
AddResult FleetDialog::add_address(const QString& text) {
    const AddResult result = list_.add_address(text.toStdString());
    switch (result) {
        case AddResult::invalid:
            set_message(QStringLiteral("Not an address or host name: \"%1\"").arg(text.trimmed().left(SHOWN_INPUT)), true);
            break;
        case AddResult::already_listed:
            for (std::size_t row = 0; row < list_.rows().size(); ++row) show_row(row);
            set_message(QStringLiteral("%1 is already listed and now checked.").arg(text.trimmed()), false);
            break;
        case AddResult::added:
            fill_tree();
            break;
    }
    return result;
}

void FleetDialog::select_local_file() {
    // An empty result means the chooser was cancelled, and the current path is kept; setting a new
    // path redraws the rows through textChanged.
    const QString chosen = widgets::select_location(cmb_firmware_->lineEdit()->text(), true, this);
    if (!chosen.isEmpty()) cmb_firmware_->lineEdit()->setText(chosen);
}

}  // namespace vx::gui
