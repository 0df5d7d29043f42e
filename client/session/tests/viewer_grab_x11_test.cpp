// The viewer's hold on the keyboard, on a real X server with a window manager: while the
// viewer is active no other client can take the keyboard and every key goes to the
// remote desktop; once it is inactive, behind its memo window or gone, the keyboard is
// free again and keys go where the focus is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <thread>

#include "client/session/desktop_session_impl.h"
#include "client/session/tests/xvfb_qt_main.h"
#include "client/session/viewer_window.h"
#include "common/testing/window_manager.h"
#include "common/testing/x_test_client.h"
#include "common/testing/xvfb.h"

#include <X11/keysym.h>  // after Qt: its macros clash with Qt's names

namespace pekto {

struct DesktopSessionTestAccess {
    static DesktopSession::Impl& impl(DesktopSession& s) { return *s.impl; }
};

namespace {

using namespace std::chrono_literals;
using Grab = testing::XTestClient::GrabResult;

constexpr unsigned kScanA = 0x1E;

class ViewerGrab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wm_.running());
        ASSERT_TRUE(other_.open());
        impl().connected = true;  // connected in name only: input is read from the queue
    }
    DesktopSession::Impl& impl() { return DesktopSessionTestAccess::impl(session_); }
    // The key events queued for the server since the last call.
    std::vector<InputEvent> takeKeys() {
        std::vector<InputEvent> keys;
        std::lock_guard lock(impl().inputMu);
        for (const InputEvent& e : impl().inputQueue)
            if (e.isKey) keys.push_back(e);
        impl().inputQueue.clear();
        return keys;
    }
    bool sentA(const std::vector<InputEvent>& keys) {
        return std::any_of(keys.begin(), keys.end(), [](const InputEvent& e) { return e.scan == kScanA && e.down; });
    }
    // 'a' typed as on the keyboard.
    void typeA() {
        other_.pressKey(XK_a, true);
        other_.pressKey(XK_a, false);
    }
    Grab grabNow() { return other_.tryGrabKeyboard(); }
    // Polled with the event loop turning: the viewer's grab and ungrab go out with Qt's
    // next flush of its X connection.
    bool becomes(Grab want) {
        return QTest::qWaitFor([&] { return grabNow() == want; }, 10000);
    }

    testing::WindowManager wm_{testing::viewerDisplay().display()};
    testing::XTestClient other_{testing::viewerDisplay().display()};  // the second X client
    DesktopSession session_;
};

TEST_F(ViewerGrab, HeldOnlyWhileTheViewerIsActive) {
    bool ended = false;
    QTimer::singleShot(0, [&] {
        QPointer<ViewerWindow> viewer;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<ViewerWindow*>(w)) viewer = v;
        // whatever goes wrong below, the viewer's loop ends
        struct CloseAtExit {
            QPointer<ViewerWindow>& window;
            ~CloseAtExit() {
                if (window) window->close();
            }
        } closing{viewer};
        ASSERT_TRUE(viewer);
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer, 10000));

        ASSERT_TRUE(becomes(Grab::alreadyGrabbed));
        takeKeys();
        typeA();
        std::vector<InputEvent> keys;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const InputEvent& e : takeKeys()) keys.push_back(e);
                return sentA(keys);
            },
            5000));

        // another window takes the focus: the keyboard is free and keys go there
        const unsigned long elsewhere = other_.showWindow(1000, 600, 120, 120, 0x404040);
        other_.focusForKeys(elsewhere);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isActiveWindow(); }, 10000));
        EXPECT_TRUE(becomes(Grab::success));
        takeKeys();
        typeA();
        EXPECT_EQ(other_.waitKeys(2, 5s).size(), 2u);
        QCoreApplication::processEvents();
        EXPECT_FALSE(sentA(takeKeys()));

        // back on the viewer, then its memo window in front
        viewer->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer, 10000));
        ASSERT_TRUE(becomes(Grab::alreadyGrabbed));
        const ui::Rect button = viewer->currentChrome().memo;
        QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(button.left + 4, button.top + 4));
        QPointer<QWidget> memo;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->parentWidget() == viewer && w->isVisible()) memo = w;
        ASSERT_TRUE(memo);
        // (a window is active while its owner is: the memo counts once it has the focus)
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == memo->windowHandle(); }, 10000));
        EXPECT_TRUE(becomes(Grab::success));
        auto* edit = memo->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        takeKeys();
        typeA();
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit->text() == QStringLiteral("a"); }, 5000));
        EXPECT_FALSE(sentA(takeKeys()));

        // the viewer again, and the session ends under it (the pump thread's news)
        memo->close();
        viewer->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer, 10000));
        ASSERT_TRUE(becomes(Grab::alreadyGrabbed));
        std::thread pump([&] {
            std::lock_guard lock(impl().endedMu);
            if (impl().endedNotifier) impl().endedNotifier();
        });
        pump.join();
        ended = true;
    });
    EXPECT_EQ(runViewer(session_), 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(becomes(Grab::success));
}

}  // namespace
}  // namespace pekto
