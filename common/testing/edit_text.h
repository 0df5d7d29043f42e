// Test support: one hand edit of a file's text, as a user makes a slip.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pekto::testing {

// text with the first occurrence of from replaced by to; a failure when from is not there.
inline std::string editedOnce(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << from << "\" to edit";
        return text;
    }
    return text.replace(at, from.size(), to);
}

}  // namespace pekto::testing
