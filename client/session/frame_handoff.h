// The latest remote picture, handed from the pump thread to the viewer.
//
// publish() runs on the thread FreeRDP paints on; the read side on the UI thread.
// The lock covers a pointer swap or a copy, never a FreeRDP call or a paint.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace pekto {

struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class FrameHandoff {
public:
    // Copies height rows of width * 4 bytes from rows stride bytes apart (BGRX).
    // Nothing happens for a non-positive size or a stride shorter than a row.
    // May throw std::bad_alloc; callers in C callbacks catch it.
    void publish(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint32_t stride);

    // Returns whether a picture was published since the last call, and clears the flag.
    bool takeDirty();
    FrameSize size() const;
    // The picture and its size; false (out emptied) when there is none yet.
    bool copy(std::vector<std::uint8_t>& out, FrameSize& size) const;

private:
    mutable std::mutex frameMu_;
    std::vector<std::uint8_t> frame_;
    std::int32_t frameWidth_ = 0;
    std::int32_t frameHeight_ = 0;
    bool frameDirty_ = false;
};

}  // namespace pekto
