// The TFTP client's re-send timer: it follows the measured round trip
// (smoothed mean plus four times the mean deviation, as TCP does) within a
// floor and a ceiling, and doubles after every expiry until a fresh
// measurement comes in.
//
// The floor lets one lost datagram on a fast link cost milliseconds; the
// doubling and the ceiling keep a slow bootloader (one that stalls while it
// erases or writes flash) from being flooded with copies. Round trips of
// re-sent packets are never measured, since their answer could belong to
// either copy.
#pragma once

#include <chrono>

namespace vx::tftp {

using clock = std::chrono::steady_clock;
using micros = std::chrono::microseconds;

struct timing {
    micros initial{1'000'000};   // before any round trip has been measured
    micros floor{10'000};
    micros ceiling{2'000'000};
    micros give_up{10'000'000};  // silence after which an upload fails
};

class retransmit_timer {
public:
    explicit retransmit_timer(const timing& t) : limits_(t), rto_(t.initial) {}

    micros current() const { return rto_; }

    // A round trip of a packet that was sent once.
    void sample(micros rtt) {
        if (!measured_) {
            srtt_ = rtt;
            rttvar_ = rtt / 2;
            measured_ = true;
        } else {
            const micros diff = srtt_ > rtt ? srtt_ - rtt : rtt - srtt_;
            rttvar_ = (rttvar_ * 3 + diff) / 4;
            srtt_ = (srtt_ * 7 + rtt) / 8;
        }
        rto_ = clamp(srtt_ + rttvar_ * 4);
    }

    // The timer expired: wait twice as long for the next copy.
    void back_off() { rto_ = clamp(rto_ * 2); }

private:
    micros clamp(micros v) const {
        if (v < limits_.floor) return limits_.floor;
        if (v > limits_.ceiling) return limits_.ceiling;
        return v;
    }

    timing limits_;
    micros rto_;
    micros srtt_{0};
    micros rttvar_{0};
    bool measured_ = false;
};

}  // namespace vx::tftp
