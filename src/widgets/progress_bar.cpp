/*
 * Drives a QProgressBar from its own mode, maximum, value and busy flag. Every setter changes a
 * field and then calls show_state, which is the only place the Qt range and value are written. In
 * determinate mode start runs a timer whose step advances the value; in indeterminate mode it only
 * sets busy_, and Qt shows its moving block for the empty range.
 */
#include "widgets/progress_bar.hpp"

#include <algorithm>

namespace vx::widgets {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    connect(&timer_, &QTimer::timeout, this, &ProgressBar::step);
    show_state();
}

void ProgressBar::set_mode(Mode mode) {
    mode_ = mode;
    show_state();
}

void ProgressBar::set_mode(const QString& mode) {
    if (mode == QLatin1String("determinate")) set_mode(Mode::determinate);
    if (mode == QLatin1String("indeterminate")) set_mode(Mode::indeterminate);
}

void ProgressBar::set_maximum(int maximum) {
    // The maximum is at least 1 and the value never negative, so the range passed to Qt is never
    // empty in determinate mode.
    maximum_ = std::max(1, maximum);
    show_state();
}

void ProgressBar::set_value(int value) {
    value_ = std::max(0, value);
    show_state();
}

void ProgressBar::start(std::optional<int> interval_ms) {
    if (mode_ == Mode::indeterminate) {
        // The style moves the block by itself; no steps to count.
        busy_ = true;
        timer_.stop();
    } else {
        // An interval below 1 ms is raised to 1.
        timer_.start(std::max(1, interval_ms.value_or(DEFAULT_INTERVAL_MS)));
    }
    show_state();
}

void ProgressBar::stop() {
    timer_.stop();
    busy_ = false;
    value_ = 0;
    show_state();
}

void ProgressBar::step() {
    ++value_;
    // The value wraps around: with maximum 100 a value of 99 steps to 100 and is reset to 0.
    if (mode_ == Mode::determinate && value_ >= maximum_) value_ = 0;
    show_state();
}

void ProgressBar::show_state() {
    if (mode_ == Mode::indeterminate && busy_) {
        setRange(0, 0);  // the busy indicator
        return;
    }
    setRange(0, maximum_);
    // Only the displayed value is capped; value_ keeps a larger number set through set_value.
    setValue(std::min(value_, maximum_));
}

}  // namespace vx::widgets
