// Snapshot labels as the page sets them: trimmed of Unicode white space at both ends; empty means no label; at most
// 120 characters (Unicode scalar values, not bytes).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::history {

inline constexpr std::size_t kMaxLabelChars = 120;
inline constexpr std::string_view kLabelTooLong = "Snapshot label cannot exceed 120 characters";

// The label to store: absent for no label or one that trims to nothing; kLabelTooLong past the limit.
[[nodiscard]] Result<std::optional<std::string>> normalise_label(const std::optional<std::string>& label);

}  // namespace korvalune::history
