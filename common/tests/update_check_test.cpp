// The update check beside the UI thread: its transfers run on a worker while the UI thread
// goes on handling events, its boxes come on the UI thread, and an exit of the application
// cancels a transfer under way.
#include "common/update_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdlib>

#include "common/tests/https_fixture.h"
#include "common/tests/temp_folder.h"
#include "common/update_flow.h"

namespace pekto {
namespace {

using namespace std::chrono_literals;
using testing::Route;

class ThreadRecordingPrompter final : public UpdatePrompter {
public:
    int offers = 0, warnings = 0, opened = 0;
    bool allOnUiThread = true;

    bool offer(const std::u16string&) override {
        note();
        ++offers;
        return false;
    }
    void warn(const std::u16string&) override {
        note();
        ++warnings;
    }
    void open(const std::filesystem::path&) override {
        note();
        ++opened;
    }

private:
    void note() { allOnUiThread = allOnUiThread && QThread::currentThread() == qApp->thread(); }
};

const std::string kNewer =
    R"({"version":"9.9.9","setup":{"url":"files/x.run","sha256":")" + std::string(64, 'a') + R"("}})";

class UpdateCheckBesideUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("no_proxy", "*", 1); }
    void SetUp() override {
        config.host1 = stalling.host();
        config.host2 = answering.host();
        config.tempBase = tmp.path();
        config.http.caFile = ca.caFile().string();
        stalling.route("/update/latest.json", Route(200, kNewer, {}, /*stall=*/true));
        answering.route("/update/latest.json", Route(200, kNewer));
    }

    testing::TempFolder tmp;
    testing::TestCa ca{tmp.path()};
    testing::TestHttpServer stalling{&ca};
    testing::TestHttpServer answering{&ca};
    UpdateConfig config;
    ThreadRecordingPrompter prompter;
};

TEST_F(UpdateCheckBesideUiTest, TheUiThreadRunsWhileTheManifestIsFetchedAndTheOfferComesOnIt) {
    config.http.phaseTimeout = 1500ms;  // host 1 is given up after this, then host 2 answers
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(50);
    runUpdateCheckBesideUi(config, prompter);
    tick.stop();
    EXPECT_EQ(prompter.offers, 1);
    EXPECT_TRUE(prompter.allOnUiThread);
    // About 30 while host 1 kept silent; a check on the UI thread would have let none through.
    EXPECT_GE(ticks, 10);
}

TEST_F(UpdateCheckBesideUiTest, AnExitDuringATransferCancelsItAndEndsTheCheck) {
    config.http.phaseTimeout = 120s;  // uncancelled, host 1 would hold the check for minutes
    bool returned = false;
    std::chrono::steady_clock::duration took{};
    QTimer::singleShot(0, [&] {
        const auto start = std::chrono::steady_clock::now();
        runUpdateCheckBesideUi(config, prompter);
        took = std::chrono::steady_clock::now() - start;
        returned = true;
    });
    // the exit comes once the transfer is under way
    QTimer underWay;
    QObject::connect(&underWay, &QTimer::timeout, [&] {
        if (!stalling.requests().empty()) QCoreApplication::exit(3);
    });
    underWay.start(10);
    EXPECT_EQ(QCoreApplication::exec(), 3);
    EXPECT_TRUE(returned);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(prompter.offers, 0);
    EXPECT_GE(stalling.requests().size(), 1u);  // the transfer was under way
}

}  // namespace
}  // namespace pekto
