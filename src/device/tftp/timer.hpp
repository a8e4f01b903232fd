// The TFTP client's re-send timer: it follows the measured round trip
// (smoothed mean plus four times the mean deviation, as TCP does) within a
// floor and a ceiling, and doubles after every expiry until the device
// acknowledges something new again.
//
// The floor lets one lost datagram on a fast link cost milliseconds; the
// doubling and the ceiling keep a slow bootloader (one that stalls while it
// erases or writes flash) from being flooded with copies. Round trips of
// re-sent packets are never measured, since their answer could belong to
// either copy.
#pragma once

#include <chrono>

namespace vx::tftp {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

struct Timing {
    Micros initial{1'000'000};   // before any round trip has been measured
    Micros floor{10'000};
    Micros ceiling{2'000'000};
    Micros give_up{10'000'000};  // silence after which an upload fails
};

class RetransmitTimer {
public:
    explicit RetransmitTimer(const Timing& t) : limits_(t), rto_(t.initial) {}

    Micros current() const { return rto_; }

    // A round trip of a packet that was sent once.
    void sample(Micros rtt) {
        if (!measured_) {
            srtt_ = rtt;
            rttvar_ = rtt / 2;
            measured_ = true;
        } else {
            const Micros diff = srtt_ > rtt ? srtt_ - rtt : rtt - srtt_;
            rttvar_ = (rttvar_ * 3 + diff) / 4;
            srtt_ = (srtt_ * 7 + rtt) / 8;
        }
        end_back_off();
    }

    // The timer expired: wait twice as long for the next copy.
    void back_off() { rto_ = clamp(rto_ * 2); }

    // New blocks were acknowledged, but by the answer to a copy, which has
    // no round trip of its own: the device is moving again, so the back-off
    // ends and the measured value applies once more.
    void end_back_off() { rto_ = measured_ ? clamp(srtt_ + rttvar_ * 4) : limits_.initial; }

private:
    Micros clamp(Micros v) const {
        if (v < limits_.floor) return limits_.floor;
        if (v > limits_.ceiling) return limits_.ceiling;
        return v;
    }

    Timing limits_;
    Micros rto_;
    Micros srtt_{0};
    Micros rttvar_{0};
    bool measured_ = false;
};

}  // namespace vx::tftp
