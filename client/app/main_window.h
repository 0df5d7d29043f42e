// The client's main window: filter box, server cards, history cards, caption commands.
//
// UI thread only. The finder thread reaches it only through nodesChanged and refreshDone
// (atomic flags and posted events). Closing the window stops and joins the finder, drops
// the notices still queued and starts no finder again, so nothing is posted to it
// afterwards and no box outlives it. Closing the window ends the program's event loop.
#pragma once

#include <QBasicTimer>

#include <atomic>
#include <functional>
#include <string>

#include "client/app/cards.h"
#include "client/app/main_layout.h"
#include "client/directory/finder_notifier.h"
#include "common/manual_opener.h"
#include "common/ui/framed_window.h"
#include "common/ui/wheel.h"

class QLineEdit;

namespace pekto {

// What the window asks of the rest of the program; the program wires the real ones,
// tests their own.
struct MainCommands {
    // (Re)start: empties the list. False when the finder could not start.
    std::function<bool(FinderNotifier& notifier)> startFinder;
    std::function<void()> stopFinder;                // cancel, stop and join
    std::function<void(QWidget* main, const CardSelection& selected)> connectSelected;
    std::function<void(QWidget* main, std::u16string text)> connectToIp;
    std::function<void(QWidget* main)> openDebug;
    std::function<void(QWidget* main)> openSettings;
    std::function<void(QWidget* owner, const char16_t* page)> openManual;
};

inline constexpr char16_t kClientVersion[] = u"v0.1.2";
inline constexpr int kSpinPeriodMs = 33;
inline constexpr int kSpinStepDeg = 12;

struct MainHover {
    int row = -1;   // filtered server list
    int hist = -1;  // filtered history
    bool connect = false;
    bool histDelete = false;
    bool debug = false;
    bool settings = false;
    bool help = false;
    bool refresh = false;
    friend bool operator==(const MainHover&, const MainHover&) = default;
};

struct MainViewState {
    std::u16string filterText;
    CardSelection selection;
    int scrollLive = 0;
    int scrollHist = 0;
    int spinPhase = 0;
    bool refreshUi = false;  // a refresh asked for with the refresh button runs
    std::u16string localIp;
    MainHover hover;
};

class MainWindow : public ui::FramedWindow, public FinderNotifier {
    Q_OBJECT

public:
    // localIp is shown in the footer (empty: none). Starts the finder.
    MainWindow(MainCommands commands, std::u16string localIp);
    ~MainWindow() override;

    Layout layout() const;
    const MainViewState& view() const { return view_; }
    QLineEdit* filterEdit() const { return filter_; }
    bool spinnerRunning() const { return spinTimer_.isActive(); }

    // After the settings were saved: restart the finder and repaint; nothing once closed.
    void restartFinder();

    // Finder thread: the finder's two notices, queued onto the UI thread.
    void nodesChanged() override;
    void refreshDone() override;

    // The refresh button's command.
    void refreshCommand();

protected:
    void paintContent(QPainter& p, const ui::Rect& client, const ui::Chrome& chrome) override;
    void clickContent(ui::Point p) override;
    void hoverMoved(ui::Point p) override;
    void hoverLeft() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFilter();
    void filterChanged(const QString& text);
    void finishRefresh();
    void selectAt(ui::Point p, bool connect);
    void deleteHistory(std::size_t index);
    void stopFinderOnce();
    // Starts the finder; when it cannot start, says so at once or, before the window
    // shows, from the event loop.
    void startFinder(bool sayAtOnce);

    void paintServers(QPainter& p, const Layout& L, const std::vector<NodeEndpoint>& live);
    void paintHistory(QPainter& p, const Layout& L, const std::vector<std::size_t>& hist);
    void paintFooter(QPainter& p, const ui::Rect& client);

    MainCommands commands_;
    MainViewState view_;
    QLineEdit* filter_ = nullptr;
    QBasicTimer spinTimer_;
    bool closing_ = false;  // closed or being destroyed: the finder stays stopped
    std::atomic<bool> nodesPending_{false};    // set by the finder thread, taken by the UI
    std::atomic<bool> refreshPending_{false};
    bool doubleClicked_ = false;  // the release that ends a double-click connects
    ui::WheelNotches wheelLive_, wheelHist_;
};

}  // namespace pekto
