// The window's left half: finds the controllers on every local network on
// the window's worker and lists them; the selected one's web page can be
// opened, or its address copied into the flasher form.
#pragma once

#include <QFrame>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "device/discovery/reply.hpp"
#include "gui/device_calls.hpp"
#include "gui/executor.hpp"

class QPushButton;

namespace vx::widgets {
class MTreeview;
}

namespace vx::gui {

class VXTools;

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

    VXTools* root;
    std::vector<ListedDevice> devices;
    widgets::MTreeview* tree = nullptr;
    // The discovery run on the worker; tests give their own.
    DiscoverCall run_discovery = real_discovery();

private:
  void discovery_ended(const TaskOutcome<std::vector<discovery::device_data>>& outcome);

  QPushButton* btn_discovery_ = nullptr;
  QPushButton* btn_browser_ = nullptr;
  QPushButton* btn_flash_ = nullptr;
};

}  // namespace vx::gui
