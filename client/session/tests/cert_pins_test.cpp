#include "client/session/cert_pins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/settings_dir.h"

namespace pekto {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(PinText, RoundTripAndBadLinesSkipped) {
    const std::string text =
        "10.0.0.1 48040 " + kA + "\n"
        "garbage\n"
        "10.0.0.1 0 " + kA + "\n"            // port 0
        "10.0.0.2 48040 " + kA.substr(1) + "\n"  // short digest
        "10.0.0.3 48040 " + std::string(64, 'A') + "\n"  // upper case is not ours
        "10.0.0.1 48041 " + kB + "\r\n"
        "10.0.0.1 48040 " + kB + "\n";        // last one wins
    const PinTable pins = parsePins(text);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins.at({"10.0.0.1", 48040}), kB);
    EXPECT_EQ(pins.at({"10.0.0.1", 48041}), kB);
    EXPECT_EQ(parsePins(formatPins(pins)), pins);
}

TEST(PinText, HostsThatCannotStandInALine) {
    EXPECT_TRUE(isPinnableHost("127.0.0.1"));
    EXPECT_FALSE(isPinnableHost(""));
    EXPECT_FALSE(isPinnableHost("a b"));
    EXPECT_FALSE(isPinnableHost("a\nb"));
    EXPECT_FALSE(isPinnableHost("\xE3\x81\x82"));
}

class PinDecision : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvo-pins-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setProductFoldersForTesting(ProductFolders{dir_, dir_, dir_ / "older"});
    }
    void TearDown() override {
        setProductFoldersForTesting(std::nullopt);
        std::filesystem::remove_all(dir_);
    }
    bool admit(const std::string& host, std::uint16_t port, const std::string& digest) {
        PinStore store = PinStore::inSettingsFolder();
        return admitCertificate(store, host, port, digest, decide_);
    }

    std::filesystem::path dir_;
    std::vector<CertificateChange> asked_;
    bool answer_ = false;
    CertificateDecision decide_ = [this](const CertificateChange& c) {
        asked_.push_back(c);
        return answer_;
    };
};

TEST_F(PinDecision, FirstUsePinsInSettingsFolderAndSameCertPassesSilently) {
    EXPECT_TRUE(admit("127.0.0.1", 48040, kA));
    const auto file = dir_ / "server-pins.txt";
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(admit("127.0.0.1", 48040, kA));
    EXPECT_TRUE(asked_.empty());
    // another port of the same address is another server
    EXPECT_TRUE(admit("127.0.0.1", 48050, kB));
    EXPECT_TRUE(asked_.empty());
}

TEST_F(PinDecision, ChangedCertificateAsksAndRefusalKeepsThePin) {
    ASSERT_TRUE(admit("127.0.0.1", 48040, kA));
    answer_ = false;
    EXPECT_FALSE(admit("127.0.0.1", 48040, kB));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].host, "127.0.0.1");
    EXPECT_EQ(asked_[0].port, 48040);
    EXPECT_EQ(asked_[0].pinnedSha256, kA);
    EXPECT_EQ(asked_[0].presentedSha256, kB);
    EXPECT_TRUE(admit("127.0.0.1", 48040, kA));  // the old one still passes silently
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(PinDecision, AcceptedChangeIsPinned) {
    ASSERT_TRUE(admit("127.0.0.1", 48040, kA));
    answer_ = true;
    EXPECT_TRUE(admit("127.0.0.1", 48040, kB));
    EXPECT_TRUE(admit("127.0.0.1", 48040, kB));
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(PinDecision, WithoutDecisionAChangeIsRefused) {
    ASSERT_TRUE(admit("127.0.0.1", 48040, kA));
    decide_ = nullptr;
    EXPECT_FALSE(admit("127.0.0.1", 48040, kB));
}

TEST_F(PinDecision, UnkeyableHostOrDigestIsRefused) {
    EXPECT_FALSE(admit("bad host", 48040, kA));
    EXPECT_FALSE(admit("127.0.0.1", 48040, "xyz"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "server-pins.txt"));
}

}  // namespace
}  // namespace pekto
