// The tower mark: caption logo and presence mark of the server lists.
#pragma once

#include <array>
#include <cstdint>

#include "common/ui/kit_constants.h"

namespace pekto::ui {

enum class Presence { Online = 0, Busy = 1, Offline = 2 };

namespace marks {

inline constexpr int kSide = 64;
// Coverage per cell (0 empty, 255 covered), row-major, top row first.
using Table = std::array<std::uint8_t, kSide * kSide>;

// A round head on a mast with two radio arcs on each side of the head.
extern const Table kTower;
// The same tower crossed by a thick bar from the upper left to the lower right.
extern const Table kTowerOff;

}  // namespace marks

struct MarkStyle {
    Rgb colour;
    const marks::Table* table;
};

constexpr MarkStyle markStyle(Presence presence) {
    switch (presence) {
        case Presence::Busy: return {kColorBusy, &marks::kTower};
        case Presence::Offline: return {kColorOffline, &marks::kTowerOff};
        case Presence::Online: break;
    }
    return {kColorOnline, &marks::kTower};
}

}  // namespace pekto::ui
