// Polling a state in tests, with a generous overall bound in place of fixed sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace pekto::testing {

// Polls check() every step until it is true or the bound passes; true when it held.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds bound = std::chrono::seconds(15),
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace pekto::testing
