#include "client/session/frame_handoff.h"

#include <cstring>

namespace pekto {

void FrameHandoff::publish(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::uint32_t stride) {
    if (!pixels || width <= 0 || height <= 0) return;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    if (stride < row) return;
    std::vector<std::uint8_t> next(row * static_cast<std::size_t>(height));
    if (stride == row) {
        std::memcpy(next.data(), pixels, next.size());
    } else {
        for (std::int32_t y = 0; y < height; ++y)
            std::memcpy(next.data() + row * y, pixels + static_cast<std::size_t>(stride) * y, row);
    }
    {
        std::lock_guard lock(frameMu_);
        frame_.swap(next);
        frameWidth_ = width;
        frameHeight_ = height;
        frameDirty_ = true;
    }
    // the previous picture is freed here, outside the lock
}

bool FrameHandoff::takeDirty() {
    std::lock_guard lock(frameMu_);
    const bool dirty = frameDirty_;
    frameDirty_ = false;
    return dirty;
}

FrameSize FrameHandoff::size() const {
    std::lock_guard lock(frameMu_);
    return {frameWidth_, frameHeight_};
}

bool FrameHandoff::copy(std::vector<std::uint8_t>& out, FrameSize& size) const {
    std::lock_guard lock(frameMu_);
    out = frame_;
    size = {frameWidth_, frameHeight_};
    return !out.empty() && frameWidth_ > 0 && frameHeight_ > 0;
}

}  // namespace pekto
