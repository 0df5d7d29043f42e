// Password comparison whose running time does not depend on where the texts differ.
#pragma once

#include <string>

namespace pekto::host {

// Equal length and equal code units; two empty texts are equal.
bool passwordsEqual(const std::u16string& given, const std::u16string& stored);

}  // namespace pekto::host
