// The artwork is described as shapes and rasterised once, at load time, with 4 x 4 samples
// per cell (the compiler's constant evaluation is far too slow for it).
#include "common/ui/marks.h"

namespace pekto::ui::marks {
namespace {

constexpr double kHeadX = 32.0, kHeadY = 21.0, kHeadR = 5.5;
constexpr double kMastTop = 27.0, kMastBottom = 56.0;
constexpr double kMastHalfTop = 2.0, kMastHalfBottom = 3.75;
constexpr double kBaseY = 57.0, kBaseHalfW = 12.0, kBaseHalfH = 2.25;
constexpr double kArcHalfW = 2.0;
constexpr double kInnerArcR = 11.0, kOuterArcR = 18.5;
constexpr double kArcTan = 0.9004;                 // tan 42 degrees: the arcs' half opening
constexpr double kArcCos = 0.7431, kArcSin = 0.6691;  // cos and sin of 42 degrees, for the caps
constexpr double kBarX0 = 9.0, kBarY0 = 9.0, kBarX1 = 55.0, kBarY1 = 55.0;
constexpr double kBarHalfW = 3.5;
constexpr double kBarClearance = 2.5;  // the tower is cut back around the bar

double sq(double v) { return v * v; }
double absd(double v) { return v < 0 ? -v : v; }

bool inCircle(double x, double y, double cx, double cy, double r) {
    return sq(x - cx) + sq(y - cy) <= sq(r);
}

bool inArcs(double x, double y) {
    const double dx = x - kHeadX, dy = y - kHeadY;
    const double d2 = sq(dx) + sq(dy);
    for (double r : {kInnerArcR, kOuterArcR}) {
        const bool band = d2 >= sq(r - kArcHalfW) && d2 <= sq(r + kArcHalfW);
        if (band && absd(dy) <= kArcTan * absd(dx)) return true;
        // Round caps at both ends of both arcs on both sides.
        for (double sx : {-1.0, 1.0}) {
            for (double sy : {-1.0, 1.0}) {
                if (inCircle(x, y, kHeadX + sx * r * kArcCos, kHeadY + sy * r * kArcSin, kArcHalfW)) return true;
            }
        }
    }
    return false;
}

bool inMast(double x, double y) {
    if (y >= kMastTop && y <= kMastBottom) {
        const double t = (y - kMastTop) / (kMastBottom - kMastTop);
        const double half = kMastHalfTop + t * (kMastHalfBottom - kMastHalfTop);
        if (absd(x - kHeadX) <= half) return true;
    }
    // The foot: a capsule across the bottom of the mast.
    if (absd(y - kBaseY) <= kBaseHalfH && absd(x - kHeadX) <= kBaseHalfW - kBaseHalfH) return true;
    return inCircle(x, y, kHeadX - kBaseHalfW + kBaseHalfH, kBaseY, kBaseHalfH) ||
           inCircle(x, y, kHeadX + kBaseHalfW - kBaseHalfH, kBaseY, kBaseHalfH);
}

bool inTower(double x, double y) {
    return inCircle(x, y, kHeadX, kHeadY, kHeadR) || inMast(x, y) || inArcs(x, y);
}

// Squared distance from the bar's centre line (a segment).
double barDistance2(double x, double y) {
    const double vx = kBarX1 - kBarX0, vy = kBarY1 - kBarY0;
    double t = ((x - kBarX0) * vx + (y - kBarY0) * vy) / (sq(vx) + sq(vy));
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return sq(x - (kBarX0 + t * vx)) + sq(y - (kBarY0 + t * vy));
}

bool inCrossedTower(double x, double y) {
    const double d2 = barDistance2(x, y);
    if (d2 <= sq(kBarHalfW)) return true;
    if (d2 <= sq(kBarHalfW + kBarClearance)) return false;
    return inTower(x, y);
}

template <class Shape>
Table rasterise(Shape shape) {
    Table t{};
    for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    if (shape(col + (sx + 0.5) / 4.0, row + (sy + 0.5) / 4.0)) ++hits;
                }
            }
            t[static_cast<std::size_t>(row * kSide + col)] = static_cast<std::uint8_t>(hits * 255 / 16);
        }
    }
    return t;
}

}  // namespace

const Table kTower = rasterise([](double x, double y) { return inTower(x, y); });
const Table kTowerOff = rasterise([](double x, double y) { return inCrossedTower(x, y); });

}  // namespace pekto::ui::marks
