// Lengths are DIPs (pixels at 96 DPI); S(n) turns them into pixels at the screen's DPI.
#pragma once

#include "common/ui/geometry.h"

namespace pekto::ui {

// n * numerator / denominator, rounded half away from zero; -1 for a zero denominator
// or a result outside int.
constexpr int mulDiv(int n, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long p = static_cast<long long>(n) * numerator;
    long long d = denominator;
    if (d < 0) {
        p = -p;
        d = -d;
    }
    const long long q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
    if (q > 2147483647LL || q < -2147483647LL - 1) return -1;
    return static_cast<int>(q);
}

constexpr int scaleAt(int dips, int dpi) { return mulDiv(dips, dpi, 96); }

// What the kit makes of a screen's DPI: never below 96.
constexpr int effectiveDpi(int reported) { return reported < 96 ? 96 : reported; }

// The primary screen's logical vertical DPI, at least 96; read once per process
// (96 for good when no screen can be asked).
int dpi();

// n DIPs in pixels. Each term of a sum is scaled on its own: S(12) + S(22), not S(34).
inline int S(int dips) { return scaleAt(dips, dpi()); }

// The primary screen's whole area and its work area (less panels and docks), in pixels;
// a screen of the fallback size at the origin when there is none to ask.
Rect primaryScreenArea();
Rect primaryWorkArea();

// Tests render at several DPIs in one process; 0 returns to the screen's value.
void setDpiForTesting(int dpi);

// Must run before QApplication: the kit scales by itself, so Qt must not.
void prepareQtEnvironment();

}  // namespace pekto::ui
