// Colours of the kit's text buttons by style and state.
#pragma once

#include "common/ui/kit_constants.h"

namespace pekto::ui {

enum class Btn : int { Primary = 0, Surface = 1, Dark = 2 };

struct ButtonColours {
    Rgb fill;
    Rgb border;
    Rgb text;
    friend constexpr bool operator==(const ButtonColours&, const ButtonColours&) = default;
};

// Any style other than Primary and Dark draws as Surface.
constexpr ButtonColours buttonColours(Btn style, bool hot) {
    if (style == Btn::Primary) {
        return hot ? ButtonColours{kColorAccentHot, kColorAccentHot, kColorBackground}
                   : ButtonColours{kColorAccent, kColorAccent, kColorBackground};
    }
    if (hot) return {kColorHot, kColorAccent, kColorText};
    if (style == Btn::Dark) return {kColorCaption, kColorBorder, kColorText};
    return {kColorSurface, kColorBorder, kColorText};
}

}  // namespace pekto::ui
