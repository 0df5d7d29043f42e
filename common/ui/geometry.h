// Half-open rectangles and points for all layout maths; QRect appears only when painting.
#pragma once

namespace pekto::ui {

struct Point {
    int x = 0;
    int y = 0;
};

// [left, right) x [top, bottom)
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool empty() const { return left >= right || top >= bottom; }
    constexpr bool contains(Point p) const {
        return left <= p.x && p.x < right && top <= p.y && p.y < bottom;
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace pekto::ui
