// Vector glyphs under the code points of the system's glyph font, so windows name glyphs
// as they would in that font (kit_constants.h lists them).
#pragma once

#include <QPointF>

#include "common/ui/kit_constants.h"

class QPainter;

namespace pekto::ui {

bool hasGlyph(char16_t code);

// Paints the glyph into the em square of side em (pixels) whose top-left is origin.
// Unknown code points paint nothing.
void drawGlyph(QPainter& painter, char16_t code, QPointF origin, double em, Rgb colour);

}  // namespace pekto::ui
