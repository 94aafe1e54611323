#include "notes/utf8.hpp"

// The shared checker at the top of src/ (a plain "utf8.hpp" would find this folder's header first).
#include "../utf8.hpp"

namespace korvalune::notes {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept { return utf8::is_valid(as_text(bytes)); }

}  // namespace korvalune::notes
