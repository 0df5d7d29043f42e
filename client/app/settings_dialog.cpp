/*
 * Edits the client's settings in a self-drawn dialog with three child line edits and a fold-out
 * list of admin server addresses. The name and the intervals stay in their edits until save cleans
 * them and writes them to gSettings under gSettingsMu, whereas deleting an address row is stored
 * at once. Painting and hit tests both read layout_, which place fills, so a change of adminOpen_
 * has to be followed by fitHeight. A successful save closes the dialog first and calls the saved
 * hook afterwards.
 */
#include "client/app/settings_dialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <mutex>

#include "client/app/admin_ip_dialog.h"
#include "client/app/edit_placement.h"
#include "client/app/find_admin_dialog.h"
#include "client/directory/client_settings.h"
#include "client/directory/finder.h"
#include "common/manual_opener.h"
#include "common/text.h"
#include "common/ui/edit.h"
#include "common/ui/fonts.h"
#include "common/ui/message_box.h"
#include "common/ui/metrics.h"
#include "common/ui/paint.h"
#include "common/ui/screen_placement.h"

namespace pekto {
namespace {

using ui::Point;
using ui::Rect;
using ui::S;

inline constexpr char16_t kTitle[] = u"Talvo 設定";
inline constexpr char16_t kNameLabel[] = u"クライアント名";
inline constexpr char16_t kMinutesLabel[] = u"一覧取得(分)";
inline constexpr char16_t kSecondsLabel[] = u"死活監視(秒)";
inline constexpr char16_t kToggleClosed[] = u"▶  管理者向け設定";
inline constexpr char16_t kToggleOpen[] = u"▼  管理者向け設定";
inline constexpr char16_t kFindLabel[] = u"管理サーバを探す";
inline constexpr char16_t kListLabel[] = u"管理サーバ IP";
inline constexpr char16_t kAddLabel[] = u"追加";
inline constexpr char16_t kEmptyList[] = u"登録なし — 「追加」で IP を登録";
inline constexpr char16_t kSaveLabel[] = u"保存";
inline constexpr char16_t kCloseLabel[] = u"閉じる";
// These two limits bound what save reads from a field, separately from the typing limits set on
// the edits.
inline constexpr int kNameReadUnits = 127;
inline constexpr int kIntervalReadUnits = 15;

constexpr unsigned kLeftLine = ui::kTextSingleLine | ui::kTextVCenter;
constexpr unsigned kCentred = ui::kTextSingleLine | ui::kTextVCenter | ui::kTextCenter;

QString q(const char16_t* s) { return QString::fromUtf16(s); }
QString q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The edit is a child of parent and is deleted with it, so the dialog can keep plain pointers.
QLineEdit* makeEdit(QWidget* parent, const std::u16string& text, int limit, bool digits) {
    auto* edit = new QLineEdit(parent);
    ui::styleEdit(edit, gType.body);
    edit->setText(q(text));
    ui::limitTyping(edit, limit, digits);
    ui::installTabEdit(edit);
    return edit;
}

// The limit counts UTF-16 units; a shorter text is returned whole.
std::u16string fieldText(const QLineEdit* edit, int units) { return edit->text().left(units).toStdU16String(); }

}  // namespace

// Works on a copy of the address list, split out of the single stored string. The edits are
// created before the dialog is sized, because place, which resizeEvent calls, moves all three.
SettingsDialog::SettingsDialog(QWidget* owner, SettingsHooks hooks)
    : FramedWindow(ui::FrameStyle{}, owner), hooks_(std::move(hooks)) {
    setWindowTitle(q(kTitle));
    adminIps_ = splitAdminIps(gSettings.adminServerIps);
    nameEdit_ = makeEdit(this, gSettings.clientName, kNameEditLimit, false);
    minutesEdit_ = makeEdit(this, utf8ToWide(std::to_string(shownInterval(gSettings.listRefreshMinutes))),
                            kIntervalEditLimit, true);
    secondsEdit_ = makeEdit(this, utf8ToWide(std::to_string(shownInterval(gSettings.livenessIntervalSec))),
                            kIntervalEditLimit, true);
    ui::centreOnPrimaryScreen(this, S(kSettingsWidthDips), S(kSettingsHeightDips));
    // The height just set is only a starting value; this replaces it with what the content needs.
    fitHeight();
    nameEdit_->setFocus();
}

// The layout has to be computed first, since the edits and the scroll limit are taken from it. The
// offset is clamped again because the list rectangle may have changed.
void SettingsDialog::place() {
    layout_ = settingsLayoutOf(width(), currentChrome().captionH, adminOpen_);
    moveCenteredSingleEdit(nameEdit_, layout_.nameField);
    moveCenteredSingleEdit(minutesEdit_, layout_.minutesField);
    moveCenteredSingleEdit(secondsEdit_, layout_.secondsField);
    adminScroll_ = clampAdminScroll(adminScroll_, static_cast<int>(adminIps_.size()), layout_.adminList);
}

void SettingsDialog::fitHeight() {
    place();
    const int need = layout_.contentHeight;
    // A difference of one pixel is tolerated: at a height of 420, a need of 421 changes nothing
    // and 422 resizes. The resize leads to resizeEvent, which calls place but not fitHeight, so
    // the two do not chase each other.
    if (need - height() > 1 || height() - need > 1) resize(width(), need);
}

void SettingsDialog::resizeEvent(QResizeEvent* e) {
    FramedWindow::resizeEvent(e);
    place();
    update();
}

// Stores only the address list, so text still being edited in the other fields is not saved along
// with it. If writing fails, gSettings keeps the new list and the caller is told through the
// result.
bool SettingsDialog::persistAdminIps() {
    {
        std::lock_guard lock(gSettingsMu);
        gSettings.adminServerIps = joinAdminIps(adminIps_);
    }
    return saveClientSettings(gSettings);
}

void SettingsDialog::toggleAdmin() {
    // Flipped before fitHeight, because the layout depends on it.
    adminOpen_ = !adminOpen_;
    fitHeight();
    update();
}

void SettingsDialog::deleteAdminRow(int row) {
    if (row < 0 || row >= static_cast<int>(adminIps_.size())) return;
    adminIps_.erase(adminIps_.begin() + row);
    const bool saved = persistAdminIps();
    // Removing a row shortens the list, so an offset near the end may now be past it.
    adminScroll_ = clampAdminScroll(adminScroll_, static_cast<int>(adminIps_.size()), layout_.adminList);
    update();
    // The warning runs an event loop in which this dialog may go: nothing touches it after.
    if (!saved) ui::warn(this, q(kSaveFailedText));
}

void SettingsDialog::save() {
    // The fields are read and cleaned before the lock is taken, so it is held only for the
    // assignments. An interval is the number its text begins with, brought into the allowed range,
    // so what is stored can differ from what was typed.
    const std::u16string name = trimName(fieldText(nameEdit_, kNameReadUnits));
    const int minutes = clampRefreshMinutes(leadingInt(fieldText(minutesEdit_, kIntervalReadUnits)));
    const int seconds = clampLivenessSeconds(leadingInt(fieldText(secondsEdit_, kIntervalReadUnits)));
    {
        std::lock_guard lock(gSettingsMu);
        gSettings.clientName = name;
        gSettings.adminServerIps = joinAdminIps(adminIps_);
        gSettings.listRefreshMinutes = minutes;
        gSettings.livenessIntervalSec = seconds;
    }
    // On failure the dialog stays open with its fields unchanged, so the user can try again;
    // gSettings already holds the new values by then.
    if (!saveClientSettings(gSettings)) {
        ui::warn(this, q(kSaveFailedText));
        return;
    }
    // Closing may destroy the dialog along with hooks_, so the hook is called from a local copy
    // and no member is used after close.
    const SettingsHooks hooks = hooks_;
    close();
    if (hooks.saved) hooks.saved();
}

// The address rows are tested before the buttons, and a hit on one of a row's icons ends the click
// there.
void SettingsDialog::clickContent(Point p) {
    const AdminRowHit row = adminRowHitAt(layout_.adminList, adminOpen_, static_cast<int>(adminIps_.size()),
                                          adminScroll_, p);
    // The row must not be negative, because openAdminIpDialog is given -1 when a new address is to
    // be added.
    if (row.hit == kRowHitEdit && row.row >= 0) {
        openAdminIpDialog(this, row.row);
        return;
    }
    if (row.hit == kRowHitDelete) {
        deleteAdminRow(row.row);
        return;
    }
    switch (settingsHitAt(layout_, adminOpen_, p)) {
        case kHitToggle: toggleAdmin(); break;
        case kHitAdd: openAdminIpDialog(this, -1); break;
        case kHitFind: openFindAdminDialog(this); break;
        case kHitSave: save(); break;
        case kHitClose: close(); break;
        default: break;
    }
}

void SettingsDialog::hoverMoved(Point p) {
    const int item = settingsHitAt(layout_, adminOpen_, p);
    const AdminRowHit row = adminRowHitAt(layout_.adminList, adminOpen_, static_cast<int>(adminIps_.size()),
                                          adminScroll_, p);
    // Repaints only when the hovered button or row icon changes, not on every mouse move.
    if (item == hotItem_ && row == hotRow_) return;
    hotItem_ = item;
    hotRow_ = row;
    update();
}

void SettingsDialog::wheelEvent(QWheelEvent* e) {
    e->accept();
    // Returns before the wheel state is touched, so turning the wheel while the list is folded
    // does not scroll it once it opens.
    if (!adminOpen_) return;
    // One count moves the list by one row height; a positive count moves towards the top, so it is
    // subtracted and the result is clamped.
    adminScroll_ -= wheel_.take(e->angleDelta().y()) * S(kAdminRowDips);
    adminScroll_ = clampAdminScroll(adminScroll_, static_cast<int>(adminIps_.size()), layout_.adminList);
    update();
}

void SettingsDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) {
        // F1 is consumed even when no manual hook is set.
        if (hooks_.openManual) hooks_.openManual(this, kClientManualPage);
        return;
    }
    FramedWindow::keyPressEvent(e);
}

void SettingsDialog::paintContent(QPainter& p, const Rect&, const ui::Chrome&) {
    const SettingsLayout& L = layout_;
    const struct {
        const Rect& label;
        const Rect& field;
        const char16_t* text;
    } rows[] = {{L.nameLabel, L.nameField, kNameLabel},
                {L.minutesLabel, L.minutesField, kMinutesLabel},
                {L.secondsLabel, L.secondsField, kSecondsLabel}};
    for (const auto& r : rows) {
        ui::text(p, gType.body, ui::kColorMuted, r.label, q(r.text), kLeftLine);
        // Draws only the frame; the line edit placed over it paints the text.
        ui::round(p, r.field, S(6), ui::kColorSurface, ui::kColorBorder);
    }

    ui::round(p, L.adminToggle, S(6), hotItem_ == kHitToggle ? ui::kColorHot : ui::kColorSurface, ui::kColorBorder);
    ui::text(p, gType.button, ui::kColorMuted,
             {L.adminToggle.left + S(12), L.adminToggle.top, L.adminToggle.right, L.adminToggle.bottom},
             q(adminOpen_ ? kToggleOpen : kToggleClosed), kLeftLine);

    // The hit tests are given the same adminOpen_, so what is not drawn here cannot be clicked
    // either.
    if (adminOpen_) {
        ui::labelButton(p, gType.button, L.findButton, q(kFindLabel), ui::Btn::Surface, hotItem_ == kHitFind);
        ui::text(p, gType.body, ui::kColorMuted, L.adminLabel, q(kListLabel), kLeftLine);
        ui::labelButton(p, gType.button, L.addButton, q(kAddLabel), ui::Btn::Surface, hotItem_ == kHitAdd);
        ui::round(p, L.adminList, S(6), ui::kColorSurface, ui::kColorBorder);
        p.save();
        // Clipping one pixel inside the frame keeps scrolled rows from painting over the list's
        // border.
        p.setClipRect(QRect(L.adminList.left + 1, L.adminList.top + 1, L.adminList.width() - 2, L.adminList.height() - 2));
        if (adminIps_.empty()) ui::text(p, gType.secondary, ui::kColorMuted, L.adminList, q(kEmptyList), kCentred);
        for (int i = 0; i < static_cast<int>(adminIps_.size()); ++i) {
            const Rect R = adminRowRect(L.adminList, i, adminScroll_);
            // Rows that only touch the edge of the list are skipped as well, as no pixel of them
            // would show.
            if (R.bottom <= L.adminList.top || R.top >= L.adminList.bottom) continue;
            // hotRow_ names both the row and the icon under the pointer: the row is highlighted as
            // a whole, and an icon is lit only when the hit is on it.
            const bool hot = i == hotRow_.row;
            if (hot) ui::round(p, R, S(4), ui::kColorHot, ui::kColorBorder);
            const Rect edit = adminIconRect(R, false);
            const Rect del = adminIconRect(R, true);
            // The address ends 8 dips before the edit icon, and a longer one is cut with an
            // ellipsis.
            ui::text(p, gType.body, ui::kColorText, {R.left + S(12), R.top, edit.left - S(8), R.bottom},
                     q(adminIps_[static_cast<std::size_t>(i)]), ui::kTextEndEllipsis | kLeftLine);
            ui::text(p, gType.glyph18, hot && hotRow_.hit == kRowHitEdit ? ui::kColorText : ui::kColorMuted, edit,
                     QString(QChar(ui::kGlyphEdit)), kCentred);
            ui::text(p, gType.glyph18, hot && hotRow_.hit == kRowHitDelete ? ui::kColorDanger : ui::kColorMuted, del,
                     QString(QChar(ui::kGlyphDelete)), kCentred);
        }
        p.restore();
    }

    ui::labelButton(p, gType.button, L.saveButton, q(kSaveLabel), ui::Btn::Primary, hotItem_ == kHitSave);
    ui::labelButton(p, gType.button, L.closeButton, q(kCloseLabel), ui::Btn::Dark, hotItem_ == kHitClose);
}

// Returns as soon as the dialog is shown and does not wait for it to close; the outcome comes
// later through the saved hook.
SettingsDialog* openSettings(QWidget* main, SettingsHooks hooks) {
    auto* dialog = new SettingsDialog(main, std::move(hooks));
    dialog->show();
    return dialog;
}

}  // namespace pekto
