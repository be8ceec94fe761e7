#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::uuid {

using Uuid = std::array<uint8_t, 16>;

// Accepts the 36-character hyphenated form (either case), the same wrapped in any one character on
// each side (38), behind "urn:uuid:" in any case (45), and the 32 digits alone. Errors:
// "invalid UUID length: %d", "invalid urn prefix: %q", "invalid UUID format".
Result<Uuid> Parse(std::string_view text);

}  // namespace kindrel::uuid
