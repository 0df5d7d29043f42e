#include "client/session/frame_handoff.h"

#include <gtest/gtest.h>

namespace pekto {
namespace {

TEST(FrameHandoff, NothingUntilTheFirstPicture) {
    FrameHandoff f;
    std::vector<std::uint8_t> out{1, 2, 3};
    FrameSize size{9, 9};
    EXPECT_FALSE(f.takeDirty());
    EXPECT_FALSE(f.copy(out, size));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(size.width, 0);
}

TEST(FrameHandoff, PublishSetsDirtyOnceAndDropsStridePadding) {
    FrameHandoff f;
    // 2 x 2 pixels, rows 12 bytes apart (4 bytes padding)
    const std::uint8_t src[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE,
                                  9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    f.publish(src, 2, 2, 12);
    EXPECT_TRUE(f.takeDirty());
    EXPECT_FALSE(f.takeDirty());
    std::vector<std::uint8_t> out;
    FrameSize size;
    ASSERT_TRUE(f.copy(out, size));
    EXPECT_EQ(size.width, 2);
    EXPECT_EQ(size.height, 2);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(FrameHandoff, ResizeReplacesPictureAndSize) {
    FrameHandoff f;
    std::vector<std::uint8_t> big(8 * 4 * 4, 0x11), small(2 * 3 * 4, 0x22);
    f.publish(big.data(), 8, 4, 32);
    f.takeDirty();
    f.publish(small.data(), 2, 3, 8);
    EXPECT_TRUE(f.takeDirty());
    std::vector<std::uint8_t> out;
    FrameSize size;
    ASSERT_TRUE(f.copy(out, size));
    EXPECT_EQ(size.width, 2);
    EXPECT_EQ(size.height, 3);
    EXPECT_EQ(out, small);
}

TEST(FrameHandoff, ImpossibleInputPublishesNothing) {
    FrameHandoff f;
    std::vector<std::uint8_t> px(64, 1);
    f.publish(px.data(), 0, 4, 16);
    f.publish(px.data(), 4, -1, 16);
    f.publish(px.data(), 4, 2, 8);  // stride shorter than a row
    f.publish(nullptr, 2, 2, 8);
    EXPECT_FALSE(f.takeDirty());
    EXPECT_EQ(f.size().width, 0);
}

}  // namespace
}  // namespace pekto
