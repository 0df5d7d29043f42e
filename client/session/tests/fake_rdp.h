// A FreeRDP instance that never connects, with recording fakes for its input callbacks.
#pragma once

#include <freerdp/freerdp.h>
#include <freerdp/input.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pekto::testing {

struct SentInput {
    char kind;  // 'k' keyboard, 'm' mouse, 'f' focus
    std::uint16_t flags;
    std::uint16_t a;  // key code, or x
    std::uint16_t b;  // y
    bool operator==(const SentInput&) const = default;
};

// What the fakes heard, in order. One recorder at a time (tests run one per process).
std::vector<SentInput>& sentInput();

// Replaces the input callbacks of a context with the recorders.
void recordInput(rdpContext* context);

std::string describe(const std::vector<SentInput>& sent);

}  // namespace pekto::testing
