// The window's progress bar: determinate (value against maximum) or
// indeterminate (a moving block), with an animation that steps the value.
#pragma once

#include <QProgressBar>
#include <QString>
#include <QTimer>

#include <optional>

namespace vx::widgets {

class ProgressBar final : public QProgressBar {
    Q_OBJECT
public:
    enum class Mode { determinate, indeterminate };
    // Step interval of an animation started without one.
    static constexpr int DEFAULT_INTERVAL_MS = 50;

    explicit ProgressBar(QWidget* parent);

    void set_mode(Mode mode);
    // "determinate" or "indeterminate"; any other text is ignored.
    void set_mode(const QString& mode);
    Mode mode() const { return mode_; }
    void set_maximum(int maximum);
    int maximum_value() const { return maximum_; }
    void set_value(int value);
    int current_value() const { return value_; }

    // Each step adds 1 to the value; in determinate mode the value starts
    // over from 0 when it reaches the maximum.
    void start(std::optional<int> interval_ms = std::nullopt);
    // Ends the animation; the value returns to 0.
    void stop();
    bool animating() const { return timer_.isActive() || (mode_ == Mode::indeterminate && busy_); }
    int interval() const { return timer_.interval(); }

private:
    void step();
    void show_state();

    Mode mode_ = Mode::determinate;
    int maximum_ = 100;
    int value_ = 0;
    bool busy_ = false;
    QTimer timer_;
};

}  // namespace vx::widgets
