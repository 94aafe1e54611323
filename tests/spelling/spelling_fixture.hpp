// Tiny Hunspell dictionaries for the spelling tests, written into a dictionaries folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvalune::spelling::testing {

inline constexpr std::string_view kTinyAff = "SET UTF-8\nTRY esiaenrtolcdugmfphbyvkw\n";

// The .dic text for these words: the count line, then one word a line.
inline std::string dic_text(const std::vector<std::string>& words) {
  std::string text = std::to_string(words.size()) + "\n";
  for (const std::string& word : words) text += word + "\n";
  return text;
}

// Writes name.aff and name.dic into `folder` (created when missing).
inline void write_dictionary(const std::filesystem::path& folder, const std::string& name,
                             const std::vector<std::string>& words, std::string_view aff = kTinyAff) {
  std::filesystem::create_directories(folder);
  testkit::write_file_bytes(folder / (name + ".aff"), aff);
  testkit::write_file_bytes(folder / (name + ".dic"), dic_text(words));
}

}  // namespace korvalune::spelling::testing
