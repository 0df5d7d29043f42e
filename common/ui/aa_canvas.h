// The anti-aliasing pipeline without a painter: a drawing rendered on a canvas four times
// larger, reduced by a 4 x 4 box filter to premultiplied pixels ready to blend.
#pragma once

#include <cstddef>
#include <vector>

#include "common/ui/kit_constants.h"
#include "common/ui/marks.h"

namespace pekto::ui {

// Pixels as 0xAARRGGBB, row-major.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// width x height of transparent black.
Canvas blankCanvas(int width, int height);

// Every pixel that is not black becomes opaque; black stays transparent.
void alphaFromColour(Canvas& canvas);

// Each output pixel averages its 4 x 4 block. The canvas colours are already weighted by the
// drawing's coverage (uncovered pixels are black), so the averages are premultiplied as they
// stand and are not multiplied by the alpha a second time.
Canvas boxFilter4(const Canvas& canvas);

// The drawing is called as draw(canvas, width, height, colour) on a canvas of 4w x 4h.
// An empty size gives an empty result.
template <class Draw>
Canvas renderAa(int w, int h, Rgb colour, Draw&& draw) {
    if (w < 1 || h < 1) return {};
    Canvas canvas = blankCanvas(kAaScale * w, kAaScale * h);
    draw(canvas, canvas.width, canvas.height, colour);
    alphaFromColour(canvas);
    return boxFilter4(canvas);
}

// The presence mark's drawing: nearest-cell sampling of the table; cells below coverage 8
// leave the canvas untouched, the rest get the colour scaled by their coverage.
void drawMarkTable(Canvas& canvas, int width, int height, Rgb colour, const marks::Table& table);

}  // namespace pekto::ui
