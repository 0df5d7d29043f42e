// The viewer on a real X server with a window manager, with input as from real devices.
// Its hold on the keyboard: while the viewer is active no other client can take the
// keyboard and every key goes to the remote desktop; once it is inactive, behind its memo
// window or gone, the keyboard is free again and keys go where the focus is. Its frame:
// the window manager resizes it by the edges over the picture and moves it by the caption,
// and the server hears of neither.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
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

class ViewerUnderOpenbox : public ::testing::Test {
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
    // Mouse events queued for the server with a button held.
    bool sentAPress() {
        std::lock_guard lock(impl().inputMu);
        return std::any_of(impl().inputQueue.begin(), impl().inputQueue.end(),
                           [](const InputEvent& e) { return !e.isKey && !e.isFocus && e.buttons != 0; });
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

TEST_F(ViewerUnderOpenbox, TheKeyboardIsHeldOnlyWhileTheViewerIsActive) {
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

TEST_F(ViewerUnderOpenbox, TheWindowManagerResizesAndMovesTheActiveViewerByItsFrame) {
    ViewerWindow viewer(session_);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    std::vector<std::uint8_t> grey(640 * 360 * 4, 0x80);
    impl().frames.publish(grey.data(), 640, 360, 640 * 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.sizedToRemote() && viewer.width() == 640; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.imageRect().left == 0 && viewer.imageRect().bottom == viewer.height(); },
                                10000));  // the picture reaches the left edge
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer, 10000));
    const QRect before = viewer.frameGeometry();
    // a drag as the window manager follows it, step by step; the button is held until the
    // drag shows on the screen, since under load the window manager may take over only
    // after the steps (it follows the pointer from its next move on)
    const auto drag = [&](QPoint from, QPoint by, const std::function<bool()>& shows) {
        other_.movePointer(from.x(), from.y());
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.underMouse(); }, 10000));
        other_.pressButton(1, true);
        for (int step = 1; step <= 8; ++step) {
            other_.movePointer(from.x() + by.x() * step / 8, from.y() + by.y() * step / 8);
            QTest::qWait(10);
        }
        int wiggle = 0;
        (void)QTest::qWaitFor(  // at most 10 s: the checks after the drag decide
            [&] {
                other_.movePointer(from.x() + by.x() + (wiggle++ % 2), from.y() + by.y());
                return shows();
            },
            10000);
        other_.pressButton(1, false);
    };
    const auto wider = [&] { return viewer.width() >= before.width() + 30; };
    drag(viewer.mapToGlobal(QPoint(1, viewer.height() / 2)), QPoint(-40, 0), wider);
    EXPECT_TRUE(QTest::qWaitFor(wider, 10000)) << viewer.width();
    EXPECT_LT(viewer.frameGeometry().left(), before.left());
    EXPECT_FALSE(sentAPress());

    // the keyboard was the window manager's for the resize, and is the viewer's again once
    // the pointer moves on
    // (moved again until it is: the window manager may still hold the pointer a moment)
    const QPoint inside = viewer.mapToGlobal(QPoint(viewer.width() / 2, viewer.height() / 2));
    int wiggle = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            other_.movePointer(inside.x() + (wiggle++ % 2), inside.y());
            return grabNow() == Grab::alreadyGrabbed;
        },
        10000));

    // the caption moves the window the same way
    const QPoint at = viewer.pos();
    const auto onScreen = other_.screenPosition(viewer.winId());
    drag(viewer.mapToGlobal(QPoint(viewer.width() / 3, viewer.currentChrome().captionH / 2)), QPoint(60, 40),
         [&] { return other_.screenPosition(viewer.winId()) != onScreen; });
    // the window is told once the move ends
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.pos() != at; }, 10000));
    EXPECT_FALSE(sentAPress());
}

}  // namespace
}  // namespace pekto
