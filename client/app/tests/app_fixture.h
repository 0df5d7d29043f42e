// Shared set-up of the client's window tests: the kit at 96 DPI, a private settings
// folder, empty lists and finder flags, and commands that only record what they are asked.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "client/app/main_window.h"
#include "client/directory/client_settings.h"
#include "client/directory/finder.h"
#include "client/directory/node_list.h"
#include "common/settings_dir.h"
#include "common/ui/tests/kit_fixture.h"

namespace pekto::testing {

struct CommandLog {
    int finderStarts = 0;
    bool finderCannotStart = false;
    int finderStops = 0;
    std::vector<CardSelection> connects;
    std::vector<std::u16string> ipConnects;
    int debugOpens = 0;
    int settingsOpens = 0;
    std::vector<std::u16string> manuals;
};

class ClientAppTest : public ui::testing::KitTest {
protected:
    void SetUp() override {
        useDpi(96);
        ASSERT_TRUE(folder_.isValid());
        useFolder(folder_.path().toStdString());
        gSettings = ClientSettings{};
        {
            std::lock_guard lock(gNodesMu);
            gNodes.clear();
        }
        {
            std::lock_guard lock(gHistLiveMu);
            gHistLive.clear();
        }
        for (auto* flag : {&gListRefreshNow, &gLivenessNow, &gUserRefresh, &gListBusy, &gLivenessBusy,
                           &gLivenessCancel})
            flag->store(false);
    }
    void TearDown() override {
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
        for (auto& w : windows)
            if (w && !w->parentWidget()) delete w.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setProductFoldersForTesting(std::nullopt);
        KitTest::TearDown();
    }

    static void useFolder(const std::filesystem::path& dir) {
        setProductFoldersForTesting(ProductFolders{dir, dir / "talvo", dir / "pekto"});
    }

    MainCommands recordingCommands() {
        MainCommands c;
        c.startFinder = [this](FinderNotifier&) {
            ++log.finderStarts;
            return !log.finderCannotStart;
        };
        c.stopFinder = [this] { ++log.finderStops; };
        c.connectSelected = [this](QWidget*, const CardSelection& s) { log.connects.push_back(s); };
        c.connectToIp = [this](QWidget*, std::u16string ip) { log.ipConnects.push_back(std::move(ip)); };
        c.openDebug = [this](QWidget*) { ++log.debugOpens; };
        c.openSettings = [this](QWidget*) { ++log.settingsOpens; };
        c.openManual = [this](QWidget*, const char16_t* page) { log.manuals.emplace_back(page); };
        return c;
    }

    static void setNodes(std::vector<NodeEndpoint> nodes) {
        std::lock_guard lock(gNodesMu);
        gNodes = std::move(nodes);
    }

    QTemporaryDir folder_;
    CommandLog log;
};

inline NodeEndpoint liveNode(std::string host, std::string ip, std::string label = {}) {
    NodeEndpoint n;
    n.host = std::move(host);
    n.ip = std::move(ip);
    n.label = std::move(label);
    n.live = true;
    return n;
}

// The visible message boxes, answered with OK or their default.
inline std::vector<QMessageBox*> visibleBoxes() {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.push_back(box);
    return out;
}

// Runs answer on the first message box that shows, from inside the box's own event loop.
inline void onNextBox(std::function<void(QMessageBox*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        const auto boxes = visibleBoxes();
        if (boxes.empty()) return;
        timer->stop();
        timer->deleteLater();
        answer(boxes.front());
    });
    timer->start();
}

// Records the box's text and presses its default button.
inline void acceptNextBox(std::vector<QString>& texts) {
    onNextBox([&texts](QMessageBox* box) {
        texts.push_back(box->text());
        box->defaultButton()->click();
    });
}

// While it lives, every box that shows is answered with its default button and its text
// recorded, so a box the test does not expect cannot hold it.
class BoxAnswerer {
public:
    BoxAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QMessageBox* box : visibleBoxes()) {
                texts.push_back(box->text());
                box->defaultButton()->click();
            }
        });
        timer_.start();
    }
    std::vector<QString> texts;

private:
    QTimer timer_;
};

}  // namespace pekto::testing
