// What the close sequence needs of the flasher panel: whether a flash runs,
// and a way to ask it to stop.
#pragma once

namespace vx::gui {

class FlashState {
public:
    virtual ~FlashState() = default;
    virtual bool flashing() const = 0;
    virtual void cancel_flash() = 0;
};

}  // namespace vx::gui
