// Whole-file reads and writes of the spelling folder and of picked dictionary sources.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::spelling {

// The file's bytes, or the errno of the failure (ENOENT when it does not exist).
[[nodiscard]] std::expected<std::string, int> read_bytes(const std::filesystem::path& path);

// Writes all the bytes to an open file; the error is the system's text.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// Creates or truncates the file in place and writes the bytes; the error is the system's text.
[[nodiscard]] Status write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvalune::spelling
