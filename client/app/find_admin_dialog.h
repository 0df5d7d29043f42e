// Searches one /24 segment for admin servers and takes one of them into a settings
// dialog's list, stored at once. The sweep runs on the UI thread (about 2.5 s); the dialog
// shows its search state before it starts. Owned by the settings dialog. UI thread only.
#pragma once

#include <QPointer>

#include <string>
#include <vector>

#include "common/node_endpoint.h"
#include "common/ui/framed_window.h"
#include "common/ui/wheel.h"

class QLineEdit;

namespace pekto {

class SettingsDialog;

inline constexpr int kSegmentEditLimit = 32;
inline constexpr int kFindRowDips = 32;

// The address to take over from an answer: only a plain dotted quad, else empty. The
// sweep gives each answer the address it came from, never the peer's own "ip" field.
std::u16string takeoverAddress(const NodeEndpoint& result);

// Rows of the result list: [top + 8 + i * 32, + 32) inside the list, scrolled by scroll.
ui::Rect findRowRect(const ui::Rect& list, int row, int scroll);
int clampFindScroll(int scroll, int count, const ui::Rect& list);
// The row under a point, counting only what shows inside the list; -1 for none.
int findRowAt(const ui::Rect& list, int count, int scroll, ui::Point p);

class FindAdminDialog : public ui::FramedWindow {
    Q_OBJECT

public:
    explicit FindAdminDialog(SettingsDialog* owner);

    QLineEdit* segmentEdit() const { return edit_; }
    const std::vector<NodeEndpoint>& results() const { return results_; }
    int selected() const { return selected_; }
    int scroll() const { return scroll_; }
    ui::Rect listRect() const { return listRect_; }
    ui::Rect setButton() const { return setButton_; }
    ui::Rect searchButton() const { return searchButton_; }

    void search();
    void takeOver();

protected:
    void paintContent(QPainter& p, const ui::Rect& client, const ui::Chrome& chrome) override;
    void clickContent(ui::Point p) override;
    void hoverMoved(ui::Point p) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<SettingsDialog> owner_;
    QLineEdit* edit_ = nullptr;
    std::vector<NodeEndpoint> results_;
    int selected_ = -1;
    int scroll_ = 0;
    bool searching_ = false;
    ui::Rect labelRect_, editField_, searchButton_, setButton_, listRect_, closeButton_;
    int hotButton_ = 0;
    ui::WheelNotches wheel_;
};

FindAdminDialog* openFindAdminDialog(SettingsDialog* owner);

}  // namespace pekto
