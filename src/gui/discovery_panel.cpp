/*
 * Builds the discovery panel: a button that runs a discovery on the window's executor, a tree
 * listing the controllers that answered, and buttons and a context menu that act on the selected
 * row. devices holds one ListedDevice per tree row, in the same order, and the tree's selected
 * index is read as a position in it, so the two are cleared and filled together. The progress bar
 * and the search button are reset when a discovery is not handed in, fails or finishes; one that
 * ends while the window is exiting leaves them as they are. A row can be copied, opened in a
 * browser or sent to the flasher, and the list exported as CSV or shown in a fleet dialog.
 */
#include "gui/discovery_panel.hpp"

#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>

#include <exception>

#include "device/discovery/csv.hpp"
#include "gui/failure_text.hpp"
#include "gui/fleet_dialog.hpp"
#include "gui/form_parts.hpp"
#include "gui/vxtools.hpp"
#include "widgets/browser.hpp"
#include "widgets/mtreeview.hpp"
#include "widgets/padding.hpp"
#include "widgets/progress_bar.hpp"
#include "widgets/select_location.hpp"

namespace vx::gui {

namespace {

// The search button and the tree span all six columns, and each of the two lower buttons takes
// three.
constexpr int COLUMNS = 6;
constexpr int MIN_COLUMN_WIDTH = 45;
// The bar's 100 steps take as long as the discovery itself.
constexpr int DISCOVERY_STEP_MS = 20;
// With 20 ms per step, the 100 steps fill the bar in 2 s.
constexpr int DISCOVERY_BAR_MAXIMUM = 100;

QPushButton* make_button(QWidget* parent, const char* name, const QString& text, const QIcon& icon) {
    auto* button = new QPushButton(icon, text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Return presses a focused button as Space does.
    button->setAutoDefault(true);
    return button;
}

// Four decimal numbers from 0 to 255, as a reply's sender address reads.
bool is_ipv4_text(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3) return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        // This runs after the digit check, so toInt only ever sees one to three digits.
        if (part.toInt() > 255) return false;
    }
    return true;
}


}  // namespace

// Hardware "3.5" with software "1.2" gives "HW 3.5 | SW 1.2".
std::string version_text(const discovery::device_data& device) {
    return "HW " + device.hw_version + " | SW " + device.sw_version;
}

Discovery::Discovery(VXTools* root_frame) : QFrame(root_frame), root(root_frame) {
    setObjectName(QStringLiteral("discovery"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    for (int column = 0; column < COLUMNS; ++column) {
        grid->setColumnStretch(column, 1);
        grid->setColumnMinimumWidth(column, MIN_COLUMN_WIDTH);
    }
    // Rows 0 and 6 keep their natural height, and rows 1 to 5, which the tree spans, share any
    // extra space.
    grid->setRowStretch(0, 0);
    for (int row = 1; row <= 5; ++row) grid->setRowStretch(row, 1);
    grid->setRowStretch(6, 0);

    btn_discovery_ = make_button(this, "btn_discovery", QStringLiteral("Find Ostrel devices"),
                                 root->images.value(QStringLiteral("searchengin")));
    connect(btn_discovery_, &QPushButton::clicked, this, &Discovery::start_discovery);
    grid->addWidget(btn_discovery_, 0, 0, 1, COLUMNS);

    tree = new widgets::MTreeview(this);
    tree->setObjectName(QStringLiteral("tree"));
    // These keys are the ones finish_discovery fills for each row.
    tree->set_headings({
        {QStringLiteral("ip_address"), QStringLiteral("IP address"), 100, QStringLiteral("w"), false},
        {QStringLiteral("name"), QStringLiteral("Name"), 50, QStringLiteral("w"), true},
        {QStringLiteral("mac_address"), QStringLiteral("MAC address"), 120, QStringLiteral("w"), false},
        {QStringLiteral("device"), QStringLiteral("Device"), 50, QStringLiteral("w"), false},
        {QStringLiteral("version"), QStringLiteral("Version"), 50, QStringLiteral("w"), true},
    });
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &Discovery::on_tree_selection);
    // The right mouse button and the keyboard's menu key.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, &Discovery::show_context_menu);
    grid->addWidget(tree, 1, 0, 5, COLUMNS);

    btn_browser_ = make_button(this, "btn_browser", QStringLiteral("Open webpage in a browser"),
                               root->images.value(QStringLiteral("globe")));
    btn_browser_->setEnabled(false);
    connect(btn_browser_, &QPushButton::clicked, this, &Discovery::open_browser);
    grid->addWidget(btn_browser_, 6, 0, 1, 3);

    btn_flash_ = make_button(this, "btn_flash", QStringLiteral("Use the IP address in the Flasher"),
                             root->images.value(QStringLiteral("copy")));
    btn_flash_->setEnabled(false);
    connect(btn_flash_, &QPushButton::clicked, this, &Discovery::open_flash);
    grid->addWidget(btn_flash_, 6, 3, 1, 3);

    widgets::add_padding(this);
}

void Discovery::start_discovery() {
    // A second start is ignored while the button is disabled, and it stays disabled until
    // discovery_ended or finish_discovery turns it back on.
    if (!btn_discovery_->isEnabled()) return;
    btn_discovery_->setEnabled(false);

    widgets::ProgressBar* bar = root->get_progressbar();
    bar->set_mode(widgets::ProgressBar::Mode::determinate);
    bar->set_maximum(DISCOVERY_BAR_MAXIMUM);
    bar->start(DISCOVERY_STEP_MS);

    // When submit returns false, the callback will never run, so the bar and the button are reset
    // here instead.
    const bool handed_in = root->executor.submit<std::vector<discovery::device_data>>(
        run_discovery, [this](const TaskOutcome<std::vector<discovery::device_data>>& outcome) {
            discovery_ended(outcome);
        });
    if (!handed_in) {  // the window is closing: nothing will run
        bar->stop();
        btn_discovery_->setEnabled(true);
    }
}

void Discovery::discovery_ended(const TaskOutcome<std::vector<discovery::device_data>>& outcome) {
    // A discovery that ends while the window closes is not shown.
    if (root->exiting) return;
    if (outcome.value) {
        finish_discovery(*outcome.value);
        return;
    }
    // The rows stay as they were; the user can try again.
    root->get_progressbar()->stop();
    btn_discovery_->setEnabled(true);
    root->set_status(QStringLiteral("Discovery failed: %1").arg(failure_text(outcome.error)),
                     QStringLiteral("ERROR"));
}

void Discovery::finish_discovery(const std::vector<discovery::device_data>& result) {
    // devices is emptied together with the tree so that row positions and list positions stay the
    // same.
    devices.clear();
    tree->clear();  // also drops the selection, which disables both lower buttons
    // This is called directly so that the lower buttons match the now empty selection.
    on_tree_selection();
    for (const discovery::device_data& record : result) {
        ListedDevice listed{record, version_text(record)};
        // _get_selected reads the selected row's index as a position in devices, which is filled
        // in the same order as these rows.
        tree->add_item({
            {QStringLiteral("ip_address"), qt(listed.ip_address)},
            {QStringLiteral("name"), qt(listed.name)},
            {QStringLiteral("mac_address"), qt(listed.mac_address)},
            {QStringLiteral("device"), qt(listed.device)},
            {QStringLiteral("version"), qt(listed.version)},
        });
        devices.push_back(std::move(listed));
    }
    root->get_progressbar()->stop();
    btn_discovery_->setEnabled(true);
}

void Discovery::on_tree_selection() {
    const bool selected = tree->get_selected_index().has_value();
    btn_browser_->setEnabled(selected);
    btn_flash_->setEnabled(selected);
}

std::optional<ListedDevice> Discovery::_get_selected() const {
    const auto id = tree->get_selected_index();
    if (!id) return std::nullopt;
    bool number = false;
    const int index = id->toInt(&number);
    // An index that is not a number, or that lies outside devices, gives none: "7" with five
    // devices listed gives none.
    if (!number || index < 0 || static_cast<size_t>(index) >= devices.size()) return std::nullopt;
    return devices[static_cast<size_t>(index)];
}

void Discovery::open_browser() {
    const auto selected = _get_selected();
    if (!selected) return;
    // The address is the one the reply came from; anything else never
    // reaches the browser.
    const QString address = qt(selected->ip_address);
    if (!is_ipv4_text(address)) return;
    widgets::open_in_browser(QStringLiteral("http://%1").arg(address));
}

void Discovery::open_flash() {
    const auto selected = _get_selected();
    if (!selected) return;
    // This only fills in the flasher's address field; nothing is flashed here.
    root->vars.ip_address->set(qt(selected->ip_address));
}

std::unique_ptr<QMenu> Discovery::make_context_menu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu_list"));
    // Entries are enabled from the selection at the moment the menu is built. Export needs at
    // least one listed device, and the fleet entry is always enabled.
    const bool selected = _get_selected().has_value();
    QAction* copy = menu->addAction(COPY_ADDRESS_TEXT, this, &Discovery::copy_address);
    copy->setEnabled(selected);
    QAction* page = menu->addAction(OPEN_PAGE_TEXT, this, &Discovery::open_browser);
    page->setEnabled(selected);
    menu->addSeparator();
    menu->addAction(FLEET_ACTION_TEXT, this, &Discovery::open_fleet_dialog);
    QAction* export_action = menu->addAction(EXPORT_ACTION_TEXT, this, &Discovery::export_list);
    export_action->setEnabled(!devices.empty());
    return menu;
}

void Discovery::show_context_menu(const QPoint& position) {
    // From the keyboard, not over a row: at the selected row, if shown.
    QPoint at = position;
    // When the point given is over no row but the current row is selected, as with the menu key,
    // the menu opens at that row's centre; an invalid row rect leaves the point as given.
    if (QTreeWidgetItem* current = tree->currentItem(); current && current->isSelected() && !tree->itemAt(at))
        if (const QRect row = tree->visualItemRect(current); row.isValid()) at = row.center();
    auto menu = make_context_menu();
    // Qt takes over the menu: it deletes itself when closed, and popup returns at once without
    // waiting for a choice.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(tree->viewport()->mapToGlobal(at));
}

void Discovery::copy_address() {
    const auto selected = _get_selected();
    if (!selected) return;
    QGuiApplication::clipboard()->setText(qt(selected->ip_address));
}

void Discovery::export_list() {
    // An empty list writes no file and reports an error instead.
    if (devices.empty()) {
        root->set_status(QStringLiteral("No controllers to export: find them first."), QStringLiteral("ERROR"));
        return;
    }
    const QString suggested = QDir::home().filePath(QStringLiteral("controllers.csv"));
    const QString path = widgets::select_save_location(suggested, widgets::CSV_FILTER, root->root);
    if (path.isEmpty()) return;
    // Each listed device is converted to its device_data for the CSV writer.
    const std::vector<discovery::device_data> records(devices.begin(), devices.end());
    const std::string text = discovery::discovery_csv(records);
    // Written beside the file and renamed over it: never half a list.
    QSaveFile file(path);
    // The && chain short-circuits: a failed open skips the write, and a short write skips commit.
    // The target file then keeps its old content, and errorString names the step that failed.
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                         file.commit();
    if (written)
        root->set_status(QStringLiteral("List exported to %1").arg(path), QStringLiteral("SUCCESS"));
    else
        root->set_status(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), QStringLiteral("ERROR"));
}

void Discovery::open_fleet_dialog() {
    // While a dialog is held it is brought forward, so a second one is never opened.
    if (fleet_dialog_) {
        fleet_dialog_->raise();
        fleet_dialog_->activateWindow();
        return;
    }
    fleet_dialog_ = new FleetDialog(root, devices);
    fleet_dialog_->show();
}

// Gives null when no dialog is held, or when the held object is not a FleetDialog.
FleetDialog* Discovery::fleet_dialog() const { return qobject_cast<FleetDialog*>(fleet_dialog_.data()); }

}  // namespace vx::gui
