/*
 * Opens addresses through QDesktopServices, unless an observer is set; the observer then receives
 * the address instead.
 */
#include "widgets/browser.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace vx::widgets {

namespace {

// A function-local static, created on first use and shared by both functions.
std::function<void(const QString&)>& observer_slot() {
    static std::function<void(const QString&)> observer;
    return observer;
}

}  // namespace

void open_in_browser(const QString& address) {
    if (observer_slot()) {
        observer_slot()(address);
        return;
    }
    QDesktopServices::openUrl(QUrl(address));
}

void set_browser_observer(std::function<void(const QString&)> observer) { observer_slot() = std::move(observer); }

}  // namespace vx::widgets
