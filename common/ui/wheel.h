// Wheel rotation in whole notches. A mouse wheel turns 120 units a notch; a touchpad
// sends many small deltas (fractions of a notch) that add up to notches only over
// several events, so the rest of each event is kept for the next.
#pragma once

namespace pekto::ui {

inline constexpr int kWheelNotch = 120;

class WheelNotches {
public:
    // The whole notches one event's angle delta completes (positive: away from the user).
    // A turn in the other direction drops what was kept of the former one.
    int take(int angleDelta) {
        if ((angleDelta > 0 && rest_ < 0) || (angleDelta < 0 && rest_ > 0)) rest_ = 0;
        const long long sum = static_cast<long long>(rest_) + angleDelta;
        const long long notches = sum / kWheelNotch;
        rest_ = static_cast<int>(sum - notches * kWheelNotch);
        return static_cast<int>(notches);
    }

private:
    int rest_ = 0;  // always within (-120, 120)
};

}  // namespace pekto::ui
