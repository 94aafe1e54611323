// One Hunspell dictionary built from the texts of its .aff and .dic files (UTF-8).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

class Hunspell;

namespace korvalune::spelling {

class Dictionary {
 public:
  // Builds the checker from the two texts. Hunspell itself reports no parse errors: the texts are first checked
  // for what makes it drop a dictionary silently (a .dic without a positive word count on its first line).
  [[nodiscard]] static Result<Dictionary> build(std::string_view aff, std::string_view dic);

  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // Not const: Hunspell keeps scratch state while it checks.
  [[nodiscard]] bool check(const std::string& word);
  [[nodiscard]] std::vector<std::string> suggest(const std::string& word);
  // Adds a word for the life of this object.
  [[nodiscard]] Status add(const std::string& word);

 private:
  explicit Dictionary(std::unique_ptr<Hunspell> hunspell);
  std::unique_ptr<Hunspell> hunspell_;
};

}  // namespace korvalune::spelling
