// Whole-file reads and writes of the spelling folder and of picked dictionary sources.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "file_ops.hpp"
#include "result.hpp"

namespace korvalune::spelling {

// The largest file the spelling store reads: a dictionary source, an installed dictionary or the setup file.
inline constexpr std::uint64_t kMaxSpellingFileBytes = 64ull * 1024 * 1024;

// The bytes of a regular file of at most kMaxSpellingFileBytes (the failure carries ENOENT when it does not exist).
[[nodiscard]] files::ReadResult<std::string> read_bytes(const std::filesystem::path& path);

// Writes all the bytes to an open file; the error is the system's text.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// Replaces the file's content through a new file beside it, readable by its owner only; the error is the system's
// text.
[[nodiscard]] Status write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvalune::spelling
