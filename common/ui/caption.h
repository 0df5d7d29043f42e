// Painting of the caption band and the outline, and the caption buttons' actions.
#pragma once

#include <QString>

#include "common/ui/chrome.h"
#include "common/ui/fonts.h"

class QPainter;
class QWidget;

namespace pekto::ui {

inline constexpr char16_t kMemoLabel[] = u"メモ";

// Band, bottom line, logo, title (cut with an ellipsis) and the kit's buttons; the extra
// area is left to the window.
void paintCaption(QPainter& p, const Rect& client, const Chrome& chrome, const Type& type, const QString& title,
                  Cap hot, bool maximized);

// The 1 px rounded outline, painted last; nothing while maximized.
void paintFrame(QPainter& p, const Rect& client, bool maximized);

// Close closes the window (deleted when closed; a window that only hides says so in its
// closeEvent), maximize toggles, minimize minimizes: true when it acted. The memo button
// and the extra area are the window's own (false).
bool clickCaption(QWidget* window, Point p, const Chrome& chrome);

}  // namespace pekto::ui
