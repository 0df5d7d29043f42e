// Geometry of the client's main window and the hit tests on it (pure maths, no widgets).
// Lengths are pixels for the current DPI; every function takes the scroll offsets it needs.
#pragma once

#include "common/ui/chrome.h"
#include "common/ui/geometry.h"

namespace pekto {

inline constexpr int kMainWidthDips = 920;
inline constexpr int kMainHeightDips = 620;
inline constexpr int kMainMinWidthDips = 760;
inline constexpr int kMainMinHeightDips = 420;
inline constexpr int kMainCaptionDips = 40;
inline constexpr int kMainExtraDips = 126;  // the three command glyphs

struct Layout {
    ui::Chrome bar;
    ui::Rect debugButton;
    ui::Rect settingsButton;
    ui::Rect helpButton;
    ui::Rect filterBox;
    ui::Rect serversHeader;
    ui::Rect refreshButton;
    ui::Rect historyHeader;
    ui::Rect serverList;
    ui::Rect historyList;
    ui::Rect divider;
    int cardPitch = 0;
    int cardHeight = 0;
    int historyPitch = 0;
};

// The layout of a client rectangle whose left and top are 0.
Layout layoutOf(const ui::Rect& client);

// Server card of index i of the filtered list.
ui::Rect serverCardRect(const Layout& L, int index, int scrollLive);
// History card of a row of the filtered history.
ui::Rect histCardRect(const Layout& L, int row, int scrollHist);

ui::Rect connectRect(const ui::Rect& card);
ui::Rect histDeleteRect(const ui::Rect& card);
ui::Rect histConnectRect(const ui::Rect& card);
// Presence mark squares of the two kinds of card.
ui::Rect serverMarkRect(const Layout& L, const ui::Rect& card);
ui::Rect histMarkRect(const ui::Rect& card);

// Card under a point, -1 for none; the gaps between cards hit nothing.
int liveRowAt(ui::Point p, const Layout& L, int count, int scrollLive);
int histRowAt(ui::Point p, const Layout& L, int count, int scrollHist);

// An offset brought into [0, count * pitch - view] (0 when the list fits).
int clampScroll(int offset, int count, int pitch, int viewHeight);

// Up and Down over the filtered list: the index to select, from the selected index (-1 for
// none) in a list of n cards; -1 when there is nothing to select.
int stepSelection(int selected, int count, bool up);
// The scroll offset that shows card index fully, moving as little as possible.
int scrollIntoView(int index, int pitch, int viewHeight, int scroll);

}  // namespace pekto
