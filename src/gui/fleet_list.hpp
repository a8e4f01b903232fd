// What the "Flash several controllers…" dialog shows, without its widgets:
// the controllers with their check marks and filter, and each one's state
// while a fleet run works on it. The dialog draws it; tests drive it alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "device/flash/controller_address.hpp"
#include "device/flash/events.hpp"
#include "device/flash/outcome.hpp"
#include "gui/discovery_panel.hpp"

namespace vx::gui {

// One controller of the list and what its flash has done so far.
struct FleetRow {
    flash::Target target;  // a host name added by hand is resolved when the run reaches it
    std::string version;  // as the discovery list shows it; empty for an added address
    std::optional<std::string> fw_tag;  // the model's firmware tag, as the discovery tells it
    bool checked = true;
    bool in_run = false;  // part of the run going on or last ended
    std::string status;
    int progress = 0;
    int progress_maximum = 0;  // 0: no bar to show yet
    std::optional<flash::FlashOutcome> outcome;

    bool failed() const { return outcome && !outcome->success; }
};

enum class AddResult { added, already_listed, invalid };

// "9 flashed, 1 skipped, 2 failed", as the command line counts them.
std::string fleet_summary(const std::vector<flash::FlashOutcome>& outcomes);

// "vx25: 2, vx35: 1" for the checked rows of a known model, when they are of
// more than one; empty otherwise.
std::string checked_models(const std::vector<FleetRow>& rows);

class FleetList {
public:
    // The controllers of a discovery, each address once, all checked.
    explicit FleetList(const std::vector<ListedDevice>& discovered = {});

    const std::vector<FleetRow>& rows() const { return rows_; }

    // Rows whose name, address or version holds `text` (any case) are shown;
    // an empty text shows every row.
    void set_filter(const std::string& text);
    bool shown(std::size_t row) const;

    void set_checked(std::size_t row, bool checked);
    // Check or uncheck the rows shown; hidden rows keep their marks.
    void select_all();
    void select_none();
    // Checked rows, shown or not.
    std::size_t checked_count() const;

    // An address or host name, with ":port" for the web interface, as the
    // command line takes them (surrounding blanks dropped). One already
    // listed is checked, not added twice.
    AddResult add_address(const std::string& text);

    // The checked controllers, in list order; marks them as the run's and
    // clears what an earlier run left.
    std::vector<flash::Target> begin_run();
    // The row of the run's controller `target`, if any: the same host name,
    // or the same address for a controller without one.
    std::optional<std::size_t> run_row(const flash::Target& target) const;

    // What the run reports; each returns the row it changed. A started
    // controller's row shows the address its host name resolved to.
    std::optional<std::size_t> started(const flash::Target& target);
    std::optional<std::size_t> event(const flash::Target& target, const flash::FlashEvent& event);
    std::optional<std::size_t> finished(const flash::FlashOutcome& outcome);

    // The outcomes of the run's controllers that have ended.
    std::vector<flash::FlashOutcome> outcomes() const;

private:
    std::vector<FleetRow> rows_;
    std::string filter_;
};

// The status text of a row whose controller has ended.
std::string outcome_text(const flash::FlashOutcome& outcome);

}  // namespace vx::gui
