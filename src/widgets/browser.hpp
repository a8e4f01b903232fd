// Opening an address in the system's web browser. Tests observe the address.
#pragma once

#include <QString>

#include <functional>

namespace vx::widgets {

void open_in_browser(const QString& address);

// When set, addresses go to `observer` instead of the browser.
void set_browser_observer(std::function<void(const QString&)> observer);

}  // namespace vx::widgets
