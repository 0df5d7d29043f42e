// The kit's nine fonts. Glyph fonts carry only their size: their glyphs are drawn by the
// kit's own vector painter (glyphs.h) under the glyph font's code points.
#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace pekto::ui {

// A font handle: null until made, like a font that could not be created.
struct Font {
    std::optional<QFont> qfont;
    bool glyph = false;
    int pixelSize = 0;

    explicit operator bool() const { return qfont.has_value(); }
};

// The system's general font family ("Noto Sans CJK JP" when it has none); read once.
const QString& uiFontFace();

// size in DIPs (the character height), weight as CSS weights; glyph fonts are always 400.
Font face(int size, int weight, bool glyph);

struct Type {
    Font caption;    // 14, 600: window titles
    Font cardTitle;  // 16, 600: card titles
    Font body;       // 13, 400: labels, body text, text fields
    Font secondary;  // 12, 400: hints and second lines
    Font button;     // 13, 600: button labels, headers, the wait popup, the memo label
    Font glyph14;    // caption glyph buttons, row icons
    Font glyph18;    // switches, radios, larger glyphs
    Font glyph32;
    Font glyph48;

    // Does not free what is there: clear() first for a reload.
    void load();
    void clear();
    bool loaded() const { return static_cast<bool>(caption); }
};

}  // namespace pekto::ui

namespace pekto {

// The program's fonts: loaded before the first window, cleared before QApplication goes
// (loading also arranges the clearing when the application object is destroyed).
extern ui::Type gType;

}  // namespace pekto
