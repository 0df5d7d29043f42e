// Plain records shared by the capture loop, its sources and its host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pekto::capture {

// Outcome of a capture step: done, failed for now (retry later), or failed for good.
enum class CaptureResult { ok, tryAgain, giveUp };

// Half-open rectangle in screen pixels.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

inline Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Pixels of a grabbed area, 32-bit BGRX; valid until the source's next grab or release.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

}  // namespace pekto::capture
