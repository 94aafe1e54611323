#pragma once

#include <array>
#include <cstdint>

namespace korvalune::vault::model {

// An item id: 16 bytes inside the store, 32 lower-case hex digits everywhere else.
using ItemId = std::array<std::uint8_t, 16>;

}  // namespace korvalune::vault::model
