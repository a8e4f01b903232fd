// The window's left half: finds the controllers on every local network on
// the window's worker and lists them; the selected one's web page can be
// opened, or its address copied into the flasher form.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>

#include <optional>
#include <string>
#include <vector>

#include "device/discovery/reply.hpp"
#include "gui/device_calls.hpp"
#include "gui/executor.hpp"

class QMenu;
class QPushButton;

namespace vx::widgets {
class MTreeview;
}

namespace vx::gui {

class VXTools;
class FleetDialog;

// The texts of the actions on the listed controllers, in the list's context
// menu and in the "Tools" menu.
inline const QString COPY_ADDRESS_TEXT = QStringLiteral("Copy address");
inline const QString OPEN_PAGE_TEXT = QStringLiteral("Open web page");
inline const QString FLEET_ACTION_TEXT = QStringLiteral("Flash several controllers…");
inline const QString EXPORT_ACTION_TEXT = QStringLiteral("Export list…");

// A controller as the list shows it: its discovery record plus the
// "HW {} | SW {}" text of the "Version" column.
struct ListedDevice : discovery::device_data {
    std::string version;
};

// "HW 3.5 | SW 1.23"
std::string version_text(const discovery::device_data& device);

class Discovery final : public QFrame {
    Q_OBJECT
public:
    explicit Discovery(VXTools* root);

    void start_discovery();
    void finish_discovery(const std::vector<discovery::device_data>& result);
    void on_tree_selection();
    std::optional<ListedDevice> _get_selected() const;
    void open_browser();
    void open_flash();
    // The list's context menu, for the selected row (if any).
    std::unique_ptr<QMenu> make_context_menu();
    void copy_address();
    // Writes the listed controllers as CSV, as `discovery --csv` prints them,
    // to a file the user chooses.
    void export_list();
    // Opens (or raises) the dialog that flashes several controllers.
    void open_fleet_dialog();
    FleetDialog* fleet_dialog() const;

    VXTools* root;
    std::vector<ListedDevice> devices;
    widgets::MTreeview* tree = nullptr;
    // The discovery run on the worker; tests give their own.
    DiscoverCall run_discovery = real_discovery();

private:
    void discovery_ended(const TaskOutcome<std::vector<discovery::device_data>>& outcome);
    void show_context_menu(const QPoint& position);

    QPushButton* btn_discovery_ = nullptr;
    QPushButton* btn_browser_ = nullptr;
    QPushButton* btn_flash_ = nullptr;
    QPointer<QWidget> fleet_dialog_;  // a FleetDialog
};

}  // namespace vx::gui
