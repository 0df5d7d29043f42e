#include "server/presence/directory_protocol.h"

#include <gtest/gtest.h>

#include "server/presence/ring.h"

namespace pekto::presence {
namespace {

const SystemTime kNow = SystemTime(std::chrono::seconds(1'700'000'000));

struct Directory {
    MemberTable members;
    ReplicaStore store;
    SelfDescription own;
    int memoWrites = 0;

    std::string ask(std::string_view request) {
        DirectoryContext c{members, store, own, kNow, [this](const ReplicaStore&) { ++memoWrites; }};
        return answerRequest(request, c);
    }
    void hear(const std::string& host, const std::string& ip, int age, int syncSec = 10, bool bye = false) {
        Member m;
        m.host = host;
        m.ip = ip;
        m.syncSec = syncSec;
        m.bye = bye;
        m.lastSeen = kNow - std::chrono::seconds(age);
        members[identityKey(host, ip)] = m;
    }
};

TEST(DirectoryProtocol, ErrorAnswers) {
    Directory d;
    for (const char* request : {R"({"t":"nope"})", R"({"key":"k"})", R"({"t":"get"})", R"({"t":"put","key":"k"})",
                                R"({"t":"put-replica","value":"v"})", R"({"t":"LIST"})", "not json", ""})
        EXPECT_EQ(d.ask(request), R"({"t":"err"})") << request;
}

TEST(DirectoryProtocol, GetPutAndMissExactBytes) {
    Directory d;
    EXPECT_EQ(d.ask(R"({"t":"get","key":"a\"b"})"), R"({"t":"miss","key":"a\"b"})");
    EXPECT_EQ(d.ask(R"({"t":"put","key":"a\"b","value":"line1\nline2"})"), R"({"t":"putok","key":"a\"b"})");
    EXPECT_EQ(d.ask(R"({"t":"get","key":"a\"b"})"), R"({"t":"getok","key":"a\"b","value":"line1\nline2"})");
    EXPECT_EQ(d.ask(R"({"t":"put-replica","key":"rd:X","value":"{}"})"), R"({"t":"putok","key":"rd:X"})");
    EXPECT_EQ(d.memoWrites, 0);
}

TEST(DirectoryProtocol, MemoPutsAreCutAndPersisted) {
    Directory d;
    const std::string value(400, 'm');
    EXPECT_EQ(d.ask(R"({"t":"put","key":"memo:PC","value":")" + value + "\"}"), R"({"t":"putok","key":"memo:PC"})");
    EXPECT_EQ(d.store.get("memo:PC")->size(), 300u);
    EXPECT_EQ(d.memoWrites, 1);
    d.ask(R"({"t":"put","key":"memo:","value":"x"})");
    EXPECT_EQ(d.memoWrites, 2);
    d.ask(R"({"t":"put","key":"memo","value":"x"})");
    EXPECT_EQ(d.memoWrites, 2);
}

TEST(DirectoryProtocol, StoreBoundAnswersErr) {
    Directory d;
    d.store = ReplicaStore(64);
    EXPECT_EQ(d.ask(R"({"t":"put","key":"k1","value":")" + std::string(40, 'a') + "\"}"), R"({"t":"putok","key":"k1"})");
    EXPECT_EQ(d.ask(R"({"t":"put","key":"k2","value":")" + std::string(40, 'a') + "\"}"), R"({"t":"err"})");
    EXPECT_FALSE(d.store.get("k2"));
    // Replacing with something no larger still works.
    EXPECT_EQ(d.ask(R"({"t":"put","key":"k1","value":"b"})"), R"({"t":"putok","key":"k1"})");
    EXPECT_EQ(d.ask(R"({"t":"put","key":"k2","value":")" + std::string(40, 'a') + "\"}"), R"({"t":"putok","key":"k2"})");
}

TEST(DirectoryProtocol, ListAnswerExactBytesOrderAndWindows) {
    Directory d;
    d.own.host = "Self";
    d.own.label = "My \"desk\"";
    d.own.user = "bob";
    d.own.state = "busy";
    d.own.mode = 1;
    d.own.syncSec = 500;
    d.own.admin = true;
    d.hear("pc-b", "10.0.0.2", 31);       // listed, not live
    d.hear("pc-a", "10.0.0.1", 0, 0);     // syncSec 0 shown as heard
    d.hear("pc-c", "10.0.0.3", 61);       // gone
    d.hear("pc-d", "10.0.0.4", 60, 10, true);  // bye, exactly at the edge: listed
    d.store.put(rdKey("pc-b"), R"({"host":"pc-b","state":"busy"})");
    EXPECT_EQ(d.ask(R"({"t":"list","key":"ignored"})"),
              R"({"t":"listok","nodes":[)"
              R"({"host":"pc-a","label":"","ip":"10.0.0.1","user":"","mode":"light","dhtPort":48031,"streamPort":48040,"syncSec":0,"live":true,"admin":false,"state":""},)"
              R"({"host":"pc-b","label":"","ip":"10.0.0.2","user":"","mode":"light","dhtPort":48031,"streamPort":48040,"syncSec":10,"live":false,"admin":false,"state":"busy"},)"
              R"({"host":"pc-d","label":"","ip":"10.0.0.4","user":"","mode":"light","dhtPort":48031,"streamPort":48040,"syncSec":10,"live":false,"admin":false,"state":""},)"
              R"({"host":"Self","label":"My \"desk\"","ip":"127.0.0.1","user":"bob","mode":"stream","dhtPort":48031,"streamPort":48040,"syncSec":120,"live":true,"admin":true,"state":"busy"}]})");
}

TEST(DirectoryProtocol, ListLeavesOutDuplicatesAndEmptyIdentities) {
    Directory d;
    d.own.host = "self";
    d.own.ip = "10.0.0.5";
    d.hear("SELF", "10.0.0.5", 0);  // heard its own hello: the member entry stands
    d.hear("", "10.0.0.6", 0);
    const std::string answer = d.ask(R"({"t":"list"})");
    EXPECT_EQ(answer.find(R"("host":"self")"), std::string::npos);
    EXPECT_NE(answer.find(R"("host":"SELF")"), std::string::npos);
    EXPECT_EQ(answer.find("10.0.0.6"), std::string::npos);

    Directory empty;
    EXPECT_EQ(empty.ask(R"({"t":"list"})"), R"({"t":"listok","nodes":[]})");
}

}  // namespace
}  // namespace pekto::presence
