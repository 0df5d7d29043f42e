// The client's settings dialog: name, the finder's two intervals, the admin-server list.
//
// An owned window of the main window, never modal; several may be open, each with its own
// copy of the admin-server list read when it opened. Name and intervals are stored on
// save; the list is stored at once whenever it changes (here, or by the address and find
// dialogs, which are owned by this one and go with it). UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/app/settings_layout.h"
#include "common/ui/framed_window.h"
#include "common/ui/wheel.h"

class QLineEdit;

namespace pekto {

struct SettingsHooks {
    std::function<void()> saved;  // after a good save: restart the finder, repaint the main window
    std::function<void(QWidget* owner, const char16_t* page)> openManual;
};

inline constexpr char16_t kSaveFailedText[] = u"設定の保存に失敗しました。";

class SettingsDialog : public ui::FramedWindow {
    Q_OBJECT

public:
    SettingsDialog(QWidget* owner, SettingsHooks hooks);

    // The list being edited, and storing it in the settings file (true when saved).
    std::vector<std::u16string>& adminIps() { return adminIps_; }
    bool persistAdminIps();

    const SettingsLayout& layoutNow() const { return layout_; }
    bool adminOpen() const { return adminOpen_; }
    int adminScroll() const { return adminScroll_; }
    QLineEdit* nameEdit() const { return nameEdit_; }
    QLineEdit* minutesEdit() const { return minutesEdit_; }
    QLineEdit* secondsEdit() const { return secondsEdit_; }

    // The dialog's own commands, as its buttons run them.
    void toggleAdmin();
    void save();
    void deleteAdminRow(int row);

protected:
    void paintContent(QPainter& p, const ui::Rect& client, const ui::Chrome& chrome) override;
    void clickContent(ui::Point p) override;
    void hoverMoved(ui::Point p) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void fitHeight();

    SettingsHooks hooks_;
    std::vector<std::u16string> adminIps_;
    bool adminOpen_ = false;
    int adminScroll_ = 0;
    AdminRowHit hotRow_;
    int hotItem_ = kHitNone;
    SettingsLayout layout_;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* minutesEdit_ = nullptr;
    QLineEdit* secondsEdit_ = nullptr;
    ui::WheelNotches wheel_;
};

// Opens one more settings dialog owned by main.
SettingsDialog* openSettings(QWidget* main, SettingsHooks hooks);

}  // namespace pekto
