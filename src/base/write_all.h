#pragma once

#include <string_view>

namespace vexa {

// Writes all of `bytes` to `fd` with plain write calls, unbuffered. An interrupted call is
// repeated; any other failure, or a write that takes nothing, drops the rest and answers false.
bool writeAll(int fd, std::string_view bytes);

}  // namespace vexa
