#include "server/presence/memo_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pekto::presence {
namespace {

TEST(MemoFile, ExactFormatOfMemoEntriesOnly) {
    ReplicaStore store;
    store.put("memo:B", "two\nlines \"q\"");
    store.put("memo:A", "one\r\t");
    store.put("rd:A", "{}");
    store.put("memo", "x");
    EXPECT_EQ(formatMemoFile(store), "{\n  \"memo:A\": \"one\",\n  \"memo:B\": \"two\\nlines \\\"q\\\"\"\n}\n");
    EXPECT_EQ(formatMemoFile(ReplicaStore()), "{\n\n}\n");
}

TEST(MemoFile, ReadsBackWhatItWritesKeysWithEscapesIncluded) {
    ReplicaStore store;
    store.put("memo:PC\"1", "a\\b \"c\"\nd");
    store.put("memo:X\\Y", "v");
    const auto parsed = parseMemoFile(formatMemoFile(store));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], (std::pair<std::string, std::string>{"memo:PC\"1", "a\\b \"c\"\nd"}));
    EXPECT_EQ(parsed[1], (std::pair<std::string, std::string>{"memo:X\\Y", "v"}));
}

TEST(MemoFile, ParserSkipsOtherKeysAndStopsAtTheFirstDefect) {
    const std::string text = R"({"other": "x", "memo:A": "1", "memo:B": "2", "memo:C": "unclosed)";
    const auto parsed = parseMemoFile(text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].first, "memo:A");
    EXPECT_EQ(parsed[1].second, "2");
    EXPECT_TRUE(parseMemoFile("").empty());
    EXPECT_TRUE(parseMemoFile("\"memo").empty());
}

TEST(MemoFile, SaveReplacesAndLoadRestores) {
    char tmpl[] = "/tmp/presence-memo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path path = std::filesystem::path(tmpl) / "shared-memos.json";
    ReplicaStore store;
    store.put("memo:A", "old");
    ASSERT_TRUE(saveMemos(path, store));
    store.put("memo:A", "new");
    store.put("memo:B", "b");
    ASSERT_TRUE(saveMemos(path, store));
    ReplicaStore loaded;
    loadMemos(path, loaded);
    EXPECT_EQ(loaded.get("memo:A"), "new");
    EXPECT_EQ(loaded.get("memo:B"), "b");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmpl), std::filesystem::directory_iterator()), 1);
    ReplicaStore none;
    loadMemos(std::filesystem::path(tmpl) / "missing.json", none);
    EXPECT_TRUE(none.entries().empty());
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace pekto::presence
