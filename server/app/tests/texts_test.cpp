// Start options, names, tip and status texts, the server-list tooltip and segment text.
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/text.h"
#include "server/app/autostart.h"
#include "server/app/server_texts.h"

namespace pekto {
namespace {

TEST(StartOptions, ProbeIntervalAndMonitorFlag) {
    EXPECT_EQ(probeSecondsOf(1), 60);
    EXPECT_EQ(probeSecondsOf(1440), 86400);
    // Zero minutes is raised to one, so the probe cannot run without a pause; 1440 minutes give
    // 1440 * 60 = 86400 seconds.
    EXPECT_EQ(probeSecondsOf(0), 60);
    ServerSettings s;
    s.monitorServerIps = u"192.168.1\n10.0.0.5";
    s.probeIntervalMinutes = 2;
    const auto o = presenceOptions(s, u"HOST", u"Name");
    EXPECT_EQ(o.host, "HOST");
    EXPECT_EQ(o.label, "Name");
    EXPECT_FALSE(o.admin);
    EXPECT_EQ(o.probeIps, (std::vector<std::string>{"192.168.1", "10.0.0"}));
    EXPECT_EQ(o.probeSeconds, 120);
    EXPECT_EQ(o.mode, 0);
    // The ports are compared as plain numbers, so a change to the defaults fails here.
    EXPECT_EQ(o.udpPort, 48030);
    EXPECT_EQ(o.dhtPort, 48031);
    EXPECT_EQ(o.streamPort, 48040);
    EXPECT_EQ(o.syncSec, 10);
}

// The first name that is not empty wins, in argument order, and with none the result is empty.
// appliedName trims before it decides, so three spaces count as no name and give the computer's.
TEST(Names, FallbackOrderAndDisplayName) {
    EXPECT_EQ(fallbackServerName(u"Set", u"Label", u"Old"), u"Set");
    EXPECT_EQ(fallbackServerName(u"", u"Label", u"Old"), u"Label");
    EXPECT_EQ(fallbackServerName(u"", u"", u"Old"), u"Old");
    EXPECT_EQ(fallbackServerName(u"", u"", u""), u"");
    EXPECT_EQ(displayName(u"", u"PC-9"), u"PC-9");
    EXPECT_EQ(displayName(u"Desk", u"PC-9"), u"Desk");
    EXPECT_EQ(appliedName(u"   ", u"PC-9"), u"PC-9");
    EXPECT_EQ(appliedName(u"  Desk \t", u"PC-9"), u"Desk");
    EXPECT_FALSE(computerName().empty());
}

TEST(Tip, TextsForEachState) {
    EXPECT_EQ(trayTipText({true, u"alice"}, false), u"Talvo Server — alice が利用中");
    EXPECT_EQ(trayTipText({true, u"alice"}, true), u"Talvo Server — alice が利用中 [監視]");
    EXPECT_EQ(trayTipText({true, u""}, false), u"Talvo Server — 利用中");
    EXPECT_EQ(trayTipText({false, u""}, false), u"Talvo Server — 待機中");
    // The limit counts UTF-16 units of the whole tip, prefix included, so a long user name is what
    // gets cut.
    EXPECT_EQ(trayTipText({true, std::u16string(200, u'a')}, false).size(), 127u);
}

TEST(Tip, ACutNeverSplitsASurrogatePair) {
    // "Talvo Server — " is 15 units; 111 more put a pair across unit 127.
    std::u16string user(111, u'a');
    user += u"\U0001F600";
    const std::u16string tip = trayTipText({true, user}, false);
    // The pair would take units 127 and 128. Keeping the first half would end the tip in a lone
    // surrogate, so both go and 15 + 111 = 126 units remain.
    EXPECT_EQ(tip.size(), 126u);
    // These three bytes are the UTF-8 form of the replacement character, which a lone surrogate
    // would be turned into.
    EXPECT_EQ(wideToUtf8(tip).find("\xEF\xBF\xBD"), std::string::npos);
    // The text has four units. A limit of 3 falls inside the pair and gives two units; a limit of
    // 4 keeps everything.
    EXPECT_EQ(cutUnits(u"ab\U0001F600", 3), u"ab");
    EXPECT_EQ(cutUnits(u"ab\U0001F600", 4), u"ab\U0001F600");
}

TEST(Status, BandTexts) {
    EXPECT_EQ(statusLine({true, u"alice"}, false).text, u"alice が利用中");
    EXPECT_TRUE(statusLine({true, u"alice"}, false).busy);
    // A user in session takes precedence over the search mode, even without a known name; the mode
    // is named only while the server is idle.
    EXPECT_EQ(statusLine({true, u""}, true).text, u"利用中");
    EXPECT_EQ(statusLine({false, u""}, true).text, u"自動探索モード");
    EXPECT_FALSE(statusLine({false, u""}, true).busy);
    EXPECT_EQ(statusLine({false, u""}, false).text, u"待機中");
}

NodeEndpoint node(const std::string& host, const std::string& label, const std::string& ip, bool live) {
    NodeEndpoint n;
    n.host = host;
    n.label = label;
    n.ip = ip;
    n.live = live;
    return n;
}

TEST(ServerListTip, RowsRemainderAndEmptyTexts) {
    // A list that could not be fetched is reported first, whatever the other arguments say. An
    // empty list then has two texts, depending on whether the search mode is on.
    EXPECT_EQ(serverListTip(false, {}, true), u"サーバ一覧を取得できません。");
    EXPECT_EQ(serverListTip(true, {}, true), u"検出されたサーバはありません。");
    EXPECT_EQ(serverListTip(true, {}, false), u"自動探索モードがオフです。");
    // A label replaces the host name, the address appears only if there is one, and the offline
    // mark goes to rows that are not live.
    EXPECT_EQ(serverListTip(true, {node("h1", "", "10.0.0.1", true), node("h2", "Lab", "", false)}, true),
              u"検出サーバ一覧\nh1  (10.0.0.1)\nLab  [オフライン]");
    // The heading and 20 rows make 20 line breaks. A 21st server adds no row of its own but a last
    // line that counts the rest, hence 21 breaks and a remainder of 1.
    std::vector<NodeEndpoint> many(20, node("h", "", "", true));
    std::u16string tip = serverListTip(true, many, true);
    EXPECT_EQ(std::count(tip.begin(), tip.end(), u'\n'), 20);
    EXPECT_EQ(tip.find(u"ほか"), std::u16string::npos);
    many.push_back(node("h", "", "", true));
    tip = serverListTip(true, many, true);
    EXPECT_EQ(std::count(tip.begin(), tip.end(), u'\n'), 21);
    EXPECT_TRUE(tip.ends_with(u"\n…ほか 1 台"));
}

TEST(Segments, SplitNormalisesAndJoinUsesLf) {
    const auto list = splitSegments(u"192.168.1;10.0.0.5, bad\r\n172.16.3.0/24");
    EXPECT_EQ(list, (std::vector<std::u16string>{u"192.168.1", u"10.0.0", u"172.16.3"}));
    EXPECT_EQ(joinSegments(list), u"192.168.1\n10.0.0\n172.16.3");
    EXPECT_EQ(joinSegments({u"a", u"", u"b"}), u"a\nb");
    EXPECT_TRUE(splitSegments(u"").empty());
    EXPECT_EQ(parseMonitorIps(u" \t10.1.2.3 \t"), (std::vector<std::string>{"10.1.2"}));
    // Leading zeros go, parts past 255 or of four digits make no segment.
    EXPECT_EQ(splitSegments(u"010.001.7.0/24;192.168.000;300.1.1;1.0001.2;0.0.0"),
              (std::vector<std::u16string>{u"10.1.7", u"192.168.0", u"0.0.0"}));
}

struct QuoteCase {
    const char* path;
    const char* exec;
};
class ExecQuoting : public ::testing::TestWithParam<QuoteCase> {};

// The text is unescaped twice when the entry is read, once as a string value and once as a quoted
// argument. A dollar sign therefore needs two backslashes: \\$ becomes \$ and then $. A single
// backslash needs four. A percent sign is doubled, because on its own it starts a field code.
TEST_P(ExecQuoting, FollowsTheDesktopEntryRules) {
    EXPECT_EQ(quoteExecArgument(GetParam().path), GetParam().exec);
}
INSTANTIATE_TEST_SUITE_P(Table, ExecQuoting,
                         ::testing::Values(QuoteCase{"/opt/talvo/bin/talvo-server", R"("/opt/talvo/bin/talvo-server")"},
                                           QuoteCase{"/home/a b/talvo-server", R"("/home/a b/talvo-server")"},
                                           QuoteCase{"/x/$HOME/t", R"("/x/\\$HOME/t")"},
                                           QuoteCase{"/x/100%/t", R"("/x/100%%/t")"},
                                           QuoteCase{"/x/a\"b/t", R"("/x/a\\"b/t")"},
                                           QuoteCase{"/x/a`b/t", R"("/x/a\\`b/t")"},
                                           QuoteCase{"/x/a\\b/t", R"("/x/a\\\\b/t")"}));

TEST(Autostart, PathsWithControlCharactersAreRefused) {
    // A line break in the path would end the Exec line and let the rest be read as another line of
    // the entry, so no text is returned.
    EXPECT_FALSE(quoteExecArgument("/x/a\nb"));
    EXPECT_FALSE(autostartEntryText("/x/a\tb"));
    EXPECT_FALSE(autostartEntryText(""));
    const auto text = autostartEntryText("/usr/bin/talvo-server");
    ASSERT_TRUE(text);
    // The line break in front of Exec shows that the key starts its own line.
    EXPECT_NE(text->find("\nExec=\"/usr/bin/talvo-server\"\n"), std::string::npos);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
}

TEST(Autostart, EntryComesAndGoes) {
    char tmpl[] = "/tmp/talvo-autostart-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const auto entry = dir / "autostart" / kAutostartFileName;
    EXPECT_TRUE(setAutostartEntry(entry, false, "/usr/bin/talvo-server"));  // off while missing
    EXPECT_FALSE(autostartEntryExists(entry));
    // The autostart folder does not exist yet and has to be created along with the entry.
    EXPECT_TRUE(setAutostartEntry(entry, true, "/usr/bin/talvo-server"));
    EXPECT_TRUE(autostartEntryExists(entry));
    EXPECT_FALSE(setAutostartEntry(entry, true, "/bad\x01path"));
    EXPECT_TRUE(autostartEntryExists(entry));  // a refused path leaves the old entry
    // Removing the entry does not need a program path, so an empty one is accepted here.
    EXPECT_TRUE(setAutostartEntry(entry, false, ""));
    EXPECT_FALSE(autostartEntryExists(entry));
    std::filesystem::remove_all(dir);
}

// After a package upgrade the running program's link reads "... (deleted)": the entry
// names the new file at that path, or, with no file there, stays as it was.
TEST(Autostart, AReplacedProgramIsNamedByItsPath) {
    // Stands in for the file system, so the result does not depend on what is installed on the
    // machine.
    const auto isFile = [](const std::string& path) { return path == "/usr/bin/talvo-server"; };
    EXPECT_EQ(programPathFromExeLink("/usr/bin/talvo-server", isFile), "/usr/bin/talvo-server");
    EXPECT_EQ(programPathFromExeLink("/usr/bin/talvo-server (deleted)", isFile), "/usr/bin/talvo-server");
    // The mark is taken off, but no file is at that path, so the result is empty. The checks below
    // show how an empty path is handled.
    EXPECT_EQ(programPathFromExeLink("/opt/gone/talvo-server (deleted)", isFile), "");

    char tmpl[] = "/tmp/talvo-autostart-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const auto entry = dir / "autostart" / kAutostartFileName;
    EXPECT_FALSE(setAutostartEntry(entry, true, ""));  // nothing to keep, nothing to name
    EXPECT_FALSE(autostartEntryExists(entry));
    ASSERT_TRUE(setAutostartEntry(entry, true, "/usr/bin/talvo-server"));
    const auto before = readFilePrefix(entry, 4096);
    // Asking for autostart without a path succeeds when an entry is there already, and its bytes
    // stay the same. Without one, as above, the same call fails.
    EXPECT_TRUE(setAutostartEntry(entry, true, ""));
    EXPECT_EQ(readFilePrefix(entry, 4096), before);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pekto
