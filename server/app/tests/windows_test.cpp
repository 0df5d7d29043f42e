// The windows offscreen: close hides, the tray menu, saves and their failures, the probe
// without segments, the segment dialog, plain-text tips, and review images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "common/ui/metrics.h"
#include "common/ui/tests/kit_fixture.h"
#include "server/app/main_window.h"
#include "server/app/password_vault.h"
#include "server/app/qt_text.h"
#include "server/app/segment_dialog.h"
#include "server/app/server_tray.h"
#include "server/app/settings_window.h"

namespace pekto {
namespace {

namespace fs = std::filesystem;
using ui::testing::click;

QString u(const char16_t* s) { return QString::fromUtf16(s); }

// Closed kit windows are deleted later, once the event loop runs.
template <class W>
bool closed(const QPointer<W>& w) {
    // A window that deletes itself with deleteLater stays until its deferred event is handled,
    // which does not happen by itself while a test runs without an event loop. Sending those
    // events here lets the QPointer become null. A window that is merely hidden counts as closed
    // too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull() || !w->isVisible();
}

// Answers the next message box with the button of that text and records its text.
struct BoxAnswer {
    QString seen;
    // Call this before the action that opens the box. The box blocks in its own event loop, and
    // the timer fires inside that loop. The object has to live until then, because the callback
    // captures it.
    void answer(const char16_t* button) {
        QTimer::singleShot(0, [this, button] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    // Recorded before the button is looked for, so the text is known even if no
                    // button matches and the failure below is reported.
                    seen = box->text();
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == u(button)) return b->click();
                }
            }
            ADD_FAILURE() << "no message box";
        });
    }
};

// A missing file reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives the windows a context whose files, key and autostart flag belong to the test. The windows
// take ctx by reference in their constructors' callers here, so a test can change it or read it
// after a window is open.
class Windows : public ui::testing::KitTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvo-server-win-XXXXXX";
        folder = mkdtemp(tmpl);
        ctx.computer = u"PC-7";
        ctx.name = u"PC-7";
        ctx.store.settingsFile = folder / "server-settings.json";
        ctx.store.labelFile = folder / "talvo-server-label.txt";
        ctx.store.codec = PasswordVault(folder / "key").codec();
        ctx.store.autostartExists = [this] { return autostart; };
        ctx.store.setAutostart = [this](bool on) {
            autostart = on;
            return true;
        };
        // Counts the requests to refresh the tray tip, so a test can see that a refused save made
        // none.
        ctx.actions.updateTrayTip = [this] { ++tipUpdates; };
    }
    void TearDown() override {
        fs::remove_all(folder);
        KitTest::TearDown();
    }

    // A settings window laid out at 96 DPI.
    QPointer<SettingsWindow> settings() {
        // The heights and click positions in the tests are pixels at this scale. The window has no
        // parent, so a test that leaves it open has to delete it; the QPointer tells when it has
        // deleted itself.
        useDpi(96);
        auto* w = new SettingsWindow(ctx, nullptr);
        w->show();
        return w;
    }

    fs::path folder;
    ServerContext ctx;
    bool autostart = false;
    int tipUpdates = 0;
};

QString reviewPath(const char* name) {
    // Saving an image does not create folders, so the target is made first.
    QDir().mkpath(QStringLiteral(TALVO_SERVER_REVIEW_DIR));
    return QStringLiteral(TALVO_SERVER_REVIEW_DIR "/%1.png").arg(QLatin1String(name));
}

TEST_F(Windows, CloseHidesIntoTheTrayOrMinimisesWithoutOne) {
    MainWindow w(ctx);
    bool trayThere = true;
    // The answer decides what closing does: true hides the window, false only minimises it, since
    // without a tray icon a hidden window could not be reached again.
    w.hideToTray = [&trayThere] { return trayThere; };
    w.show();
    w.close();
    EXPECT_FALSE(w.isVisible());
    w.showAndRaise();
    EXPECT_TRUE(w.isVisible());
    trayThere = false;
    w.close();
    // Qt counts a minimised window as visible, so both checks are needed to tell it from a hidden
    // or a normal one.
    EXPECT_TRUE(w.isVisible());  // still within reach
    EXPECT_TRUE(w.isMinimized());
    w.showAndRaise();
    EXPECT_FALSE(w.isMinimized());
    // After this the window no longer turns a close into hiding or minimising, although hideToTray
    // still answers false.
    w.setExitRequested();
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(Windows, TrayMenuHasTheFourCommandsInOrder) {
    int exits = 0;
    // The first three handlers are empty, so the test must trigger nothing but the exit command,
    // the last action in the menu.
    ServerTray tray(ctx, {{}, {}, {}, [&exits] { ++exits; }});
    QStringList texts;
    for (QAction* a : tray.menu()->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{u(kMenuOpen), u(kMenuSettings), u(kMenuManual), QStringLiteral("-"), u(kMenuExit)}));
    tray.menu()->actions().back()->trigger();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(tray.add());  // offscreen has no notification area
    ctx.relay.report(true, "<b>bob</b>");
    ctx.relay.deliver({});
    // The markup characters in the user name stay as they are in the tray tip.
    EXPECT_EQ(tray.tip(), u(u"Talvo Server — <b>bob</b> が利用中"));
}

TEST_F(Windows, TipsShowNamesAsPlainText) {
    const QString name = QStringLiteral("<b>bob</b> & <i>co</i>");
    const QString tip = plainTipText(name);
    QTextDocument doc;
    // Renders the tip as rich text; getting the original name back shows that its tags and the
    // ampersand were escaped and not interpreted. Text without markup passes through unchanged,
    // line break included.
    doc.setHtml(tip);
    EXPECT_EQ(doc.toPlainText(), name);
    EXPECT_EQ(plainTipText(QStringLiteral("alice\nbob")), QStringLiteral("alice\nbob"));
    MainWindow w(ctx);
    // The context has no presence host here, so the list counts as unavailable and not as empty.
    EXPECT_EQ(w.serverListTipText(), u(u"サーバ一覧を取得できません。"));
}

TEST_F(Windows, SaveWritesEverythingAndClosesTheWindow) {
    auto w = settings();
    w->nameEdit()->setText(QStringLiteral("  Desk  "));
    // The password row is off at first; a click on its toggle brings up the field that the next
    // lines fill.
    click(w, {30, w->layout().passwordToggle.top + 10});
    ASSERT_TRUE(w->passwordRequired());
    ASSERT_TRUE(w->passwordEdit()->isVisible());
    // The trailing space belongs to the password and has to survive both the save and the reload,
    // while the spaces round the name are trimmed.
    w->passwordEdit()->setText(QStringLiteral("pw "));
    w->save();
    EXPECT_TRUE(closed(w));
    EXPECT_EQ(ctx.name, u"Desk");
    EXPECT_EQ(ctx.settings.password, u"pw ");
    EXPECT_TRUE(ctx.settings.passwordRequired);
    EXPECT_EQ(tipUpdates, 1);
    const ServerSettings back = loadServerSettings(ctx.store);
    EXPECT_EQ(back.serverName, u"Desk");
    EXPECT_EQ(back.password, u"pw ");
    EXPECT_EQ(readAll(ctx.store.labelFile), "Desk");
}

TEST_F(Windows, AnEmptiedNameIsSavedAsTheComputerName) {
    auto w = settings();
    // The computer's name is written as the server name itself, instead of leaving the setting
    // empty. With the password off, the save first asks for confirmation, and Yes lets it go on.
    w->nameEdit()->clear();
    BoxAnswer box;
    box.answer(u"はい");  // no password: the warning
    w->save();
    EXPECT_EQ(box.seen, u(kMsgNoPasswordWarning));
    EXPECT_EQ(ctx.settings.serverName, u"PC-7");
    EXPECT_EQ(ctx.name, u"PC-7");
}

TEST_F(Windows, RefusedSavesChangeNothing) {
    ctx.settings.serverName = u"Old";
    ctx.name = u"Old";
    const ServerSettings before = ctx.settings;
    // The three refusals come one after another on the same window, which has to stay open each
    // time with its fields usable.
    auto w = settings();
    w->nameEdit()->setText(QStringLiteral("New"));
    // No password: No (the default) cancels.
    BoxAnswer box;
    box.answer(u"いいえ");
    w->save();
    EXPECT_FALSE(w.isNull());
    // Password on but blank.
    click(w, {30, w->layout().passwordToggle.top + 10});
    // A password of nothing but spaces counts as blank, although spaces beside other characters
    // are kept.
    w->passwordEdit()->setText(QStringLiteral("   "));
    box.answer(u"OK");
    w->save();
    EXPECT_EQ(box.seen, u(kMsgNeedPassword));
    // The store fails: the settings in force and the name stay as they were.
    w->passwordEdit()->setText(QStringLiteral("pw"));
    // The window was opened before this change, so the save fails only if it uses the store in ctx
    // and not a copy taken earlier. The folder does not exist, so the file cannot be written.
    ctx.store.settingsFile = folder / "missing" / "server-settings.json";
    box.answer(u"OK");
    w->save();
    EXPECT_EQ(box.seen, u(kMsgSaveFailed));
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(ctx.settings, before);
    EXPECT_EQ(ctx.name, u"Old");
    EXPECT_EQ(tipUpdates, 0);
    // No save got through, so the label file has not been created even once.
    EXPECT_FALSE(fs::exists(ctx.store.labelFile));
    delete w.data();
}

// The switch stays on while the field is empty, and the placeholder explains why. Since a blank
// password is refused while the switch is on, a save needs a new one typed in.
TEST_F(Windows, APasswordThatCannotBeReadLeavesTheFieldEmptyAndSaysSo) {
    ctx.settings.passwordRequired = true;
    ctx.settings.passwordUnreadable = true;
    auto w = settings();
    EXPECT_TRUE(w->passwordEdit()->text().isEmpty());
    EXPECT_EQ(w->passwordEdit()->placeholderText(), u(kMsgPasswordUnreadable));
    EXPECT_TRUE(w->passwordRequired());
    delete w.data();
}

TEST_F(Windows, AStoredPasswordLongerThanTheTypingLimitIsKept) {
    ctx.settings.passwordRequired = true;
    ctx.settings.password = std::u16string(70, u'k');
    auto w = settings();
    // A QLineEdit also shortens text set by code to its maximum length. The limit has to make room
    // for a longer stored password, or saving an untouched window would quietly store a shorter
    // one.
    EXPECT_EQ(w->passwordEdit()->text().size(), 70);
    w->save();
    EXPECT_EQ(ctx.settings.password, std::u16string(70, u'k'));
}

TEST_F(Windows, ModeSwitchesRefitTheWindowAndKeepHiddenRows) {
    ctx.settings.monitorMode = true;
    ctx.settings.monitorServerIps = u"192.168.1;10.0.0.5, bad\r\n172.16.3.0/24";
    auto w = settings();
    EXPECT_TRUE(w->multiple());
    EXPECT_EQ(w->segments(), (std::vector<std::u16string>{u"192.168.1", u"10.0.0", u"172.16.3"}));
    // These heights are for the multiple-segment layout; the current-segment layout leaves out the
    // list and the interval and needs 340.
    EXPECT_EQ(w->height(), 534);
    EXPECT_TRUE(w->minutesEdit()->isVisible());
    click(w, {60, w->layout().currentRadio.top + 10});
    EXPECT_FALSE(w->multiple());
    EXPECT_EQ(w->height(), 340);
    EXPECT_FALSE(w->minutesEdit()->isVisible());
    // Switching the mode hides the rows but does not drop them, so switching back shows the same
    // three.
    EXPECT_EQ(w->segments().size(), 3u);
    click(w, {60, w->layout().multipleRadio.top + 10});
    EXPECT_EQ(w->height(), 534);
    // A row's delete glyph removes it without a question.
    const ui::Rect row = segRowRect(w->layout().segList, 1, 0);
    const ui::Rect del = segIconRect(row, true);
    click(w, {del.left + 5, del.top + 5});
    EXPECT_EQ(w->segments(), (std::vector<std::u16string>{u"192.168.1", u"172.16.3"}));
    // Saving in current-segment mode stores no segments.
    click(w, {60, w->layout().currentRadio.top + 10});
    // Turning the password on avoids the warning about a missing one, which would open a box that
    // nothing here answers.
    click(w, {30, w->layout().passwordToggle.top + 10});
    w->passwordEdit()->setText(QStringLiteral("x"));
    w->save();
    // The rows kept while hidden are left out when the save is made in this mode, but monitoring
    // itself stays on.
    EXPECT_TRUE(ctx.settings.monitorServerIps.empty());
    EXPECT_TRUE(ctx.settings.monitorMode);
}

TEST_F(Windows, ProbeNowWithoutSegmentsAsksForOne) {
    PresenceHost host;  // not started
    ctx.host = &host;
    ctx.settings.monitorMode = true;
    auto w = settings();
    click(w, {60, w->layout().multipleRadio.top + 10});
    ASSERT_FALSE(w->layout().probeButton.empty());
    BoxAnswer box;
    box.answer(u"OK");
    w->probeNow();
    EXPECT_EQ(box.seen, u(kMsgNeedSegment));
    // The host is a local object and ctx belongs to the fixture, so the pointer is cleared before
    // the host goes.
    ctx.host = nullptr;
    delete w.data();
}

TEST_F(Windows, SegmentDialogNormalisesAndRefusesDuplicates) {
    ctx.settings.monitorMode = true;
    ctx.settings.monitorServerIps = u"10.0.0\n10.0.1\n10.0.2";
    auto w = settings();
    BoxAnswer box;

    auto* add = openSegDialog(w, -1);
    QPointer<SegmentDialog> addGuard(add);
    // The fourth part is dropped before the comparison, which makes this 10.0.1, already in the
    // list. A refused text leaves the dialog open, so the same one is used for the attempts that
    // follow.
    add->edit()->setText(QStringLiteral("10.0.1.99"));
    box.answer(u"OK");
    add->submit();
    EXPECT_EQ(box.seen, u(kMsgSegDuplicate));
    add->edit()->setText(QStringLiteral("nonsense"));
    box.answer(u"OK");
    add->submit();
    EXPECT_EQ(box.seen, u(kMsgSegInvalid));
    add->edit()->setText(QStringLiteral("010.0.01.7"));  // the sweep would parse no address of it
    box.answer(u"OK");
    add->submit();
    EXPECT_EQ(box.seen, u(kMsgSegDuplicate));
    add->edit()->setText(QStringLiteral("192.168.300"));
    box.answer(u"OK");
    add->submit();
    EXPECT_EQ(box.seen, u(kMsgSegInvalid));
    // This becomes 192.168.1, which is new, so no box appears and the dialog closes. The row is
    // added at the end.
    add->edit()->setText(QStringLiteral("192.168.001.0/24"));
    add->submit();
    EXPECT_TRUE(closed(addGuard));
    EXPECT_EQ(w->segments().back(), u"192.168.1");

    // Changing a row to the text it has is no duplicate of itself.
    auto* same = openSegDialog(w, 1);
    EXPECT_EQ(same->edit()->text(), QStringLiteral("10.0.1"));
    same->submit();
    EXPECT_EQ(w->segments()[1], u"10.0.1");
    delete w.data();
}

TEST_F(Windows, SegmentDialogFindsItsRowAgainAfterTheListChanged) {
    ctx.settings.monitorMode = true;
    ctx.settings.monitorServerIps = u"10.0.0\n10.0.1\n10.0.2";
    auto w = settings();
    auto* last = openSegDialog(w, 2);
    auto* middle = openSegDialog(w, 1);
    // The settings window stays usable: row 0 goes, so row 1 moved to 0 and row 2 to 1.
    w->segments().erase(w->segments().begin());
    // This dialog was opened on row 1, which held 10.0.1 and is now row 0. Writing to the old
    // index would overwrite 10.0.2 instead.
    middle->edit()->setText(QStringLiteral("10.0.11"));
    middle->submit();
    EXPECT_EQ(w->segments(), (std::vector<std::u16string>{u"10.0.11", u"10.0.2"}));
    // A row that is gone is added anew, never written past the end.
    w->segments().pop_back();
    // Opened on row 2 with 10.0.2, which has just been removed; one row is left, so the new text
    // is appended as the second.
    last->edit()->setText(QStringLiteral("10.0.22"));
    last->submit();
    EXPECT_EQ(w->segments(), (std::vector<std::u16string>{u"10.0.11", u"10.0.22"}));
    delete w.data();
}

TEST_F(Windows, ReviewImages) {
    useDpi(96);
    ctx.settings.monitorMode = true;
    ctx.settings.monitorServerIps = u"192.168.1\n10.0.0";
    ctx.settings.passwordRequired = true;
    ctx.settings.password = u"secret";
    ctx.name = u"会議室PC";
    ctx.relay.report(true, "alice");
    ctx.relay.deliver({});
    MainWindow main(ctx);
    main.show();
    QImage shot = main.grab().toImage();
    EXPECT_TRUE(shot.save(reviewPath("main_window_busy")));
    // The tower is drawn in the busy colour.
    const MainLayout l = mainLayout(main.width(), main.height());
    // The search stops at the first matching pixel. The alpha byte is masked out on both sides, so
    // only red, green and blue are compared.
    bool busyColour = false;
    for (int y = l.mark.top; y < l.mark.bottom && !busyColour; ++y)
        for (int x = l.mark.left; x < l.mark.right && !busyColour; ++x)
            busyColour = (shot.pixel(x, y) & 0xFFFFFF) == (ui::kColorBusy & 0xFFFFFF);
    EXPECT_TRUE(busyColour);

    ServerTray tray(ctx, {});
    // popup returns at once, while exec would wait for a choice that nobody makes here.
    tray.menu()->popup(main.mapToGlobal(QPoint(40, 40)));
    EXPECT_TRUE(tray.menu()->grab().toImage().save(reviewPath("tray_menu")));
    tray.menu()->hide();

    auto* s = new SettingsWindow(ctx, &main);
    s->show();
    EXPECT_TRUE(s->grab().toImage().save(reviewPath("settings_window")));
    auto* d = openSegDialog(s, 0);
    EXPECT_TRUE(d->grab().toImage().save(reviewPath("segment_dialog")));
    // Deleted by hand while its parent, the main window, still exists.
    delete s;
}

}  // namespace
}  // namespace pekto
