/*
 * Wraps one Hunspell checker built from texts held in memory. build() first tests the word count
 * of the .dic, then copies both texts into memory files and has Hunspell read them by path. The
 * finished object owns the checker, and checking, suggesting and adding go straight to it.
 */
#include "spelling/dictionary.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <hunspell.hxx>
#include <limits>
#include <utility>

#include "db/unique_fd.hpp"
#include "spelling/files.hpp"

namespace korvalune::spelling {

namespace {

// Hunspell reads only files: the text goes into an anonymous memory file, opened through /proc by its path.
Status fill_memory_file(const db::UniqueFd& fd, std::string_view text) {
  // errno still belongs to memfd_create here, so this must be called right after the descriptor is
  // made.
  if (!fd.valid()) return fail(db::errno_text(errno));
  return write_all(fd.get(), text);
}

std::string proc_path(const db::UniqueFd& fd) { return fmt::format("/proc/self/fd/{}", fd.get()); }

// Hunspell drops a dictionary whose .dic does not open with a word count, as atoi reads it, from 1 up to the
// largest table it is willing to allocate.
Status check_word_count(std::string_view dic) {
  // With 8-byte pointers this is 2147482641 / 8 = 268435330.
  constexpr std::uint64_t kLargestCount = (std::numeric_limits<int>::max() - 1 - 1005) / sizeof(void*);
  if (dic.starts_with("\xEF\xBB\xBF")) dic.remove_prefix(3);
  if (dic.empty()) return fail(std::string("the .dic file is empty"));
  const std::string_view first = dic.substr(0, dic.find('\n'));
  std::size_t i = 0;
  while (i < first.size() && (first[i] == ' ' || (first[i] >= '\t' && first[i] <= '\r'))) ++i;
  if (i < first.size() && first[i] == '+') ++i;
  std::uint64_t count = 0;
  // Stopping once the limit is reached keeps the next multiplication by ten far inside 64 bits,
  // however many digits follow. "+120 words" gives 120, while "-5" and "abc" stop at once with 0
  // and are refused.
  while (i < first.size() && first[i] >= '0' && first[i] <= '9' && count < kLargestCount) {
    count = count * 10 + static_cast<std::uint64_t>(first[i] - '0');
    ++i;
  }
  if (count == 0 || count >= kLargestCount) return fail(std::string("line 1 of the .dic file is not a word count"));
  return {};
}

}  // namespace

Result<Dictionary> Dictionary::build(std::string_view aff, std::string_view dic) {
  if (auto counted = check_word_count(dic); !counted) return fail(std::move(counted.error()));
  const db::UniqueFd aff_file(::memfd_create("kvl-aff", MFD_CLOEXEC));
  if (auto filled = fill_memory_file(aff_file, aff); !filled) return fail(std::move(filled.error()));
  const db::UniqueFd dic_file(::memfd_create("kvl-dic", MFD_CLOEXEC));
  if (auto filled = fill_memory_file(dic_file, dic); !filled) return fail(std::move(filled.error()));
  // Both descriptors must stay open until the Hunspell constructor returns, since the paths lead
  // through them. Opening such a path starts reading at the first byte, wherever the writes ended.
  const std::string aff_path = proc_path(aff_file);
  const std::string dic_path = proc_path(dic_file);
  return Dictionary(std::make_unique<Hunspell>(aff_path.c_str(), dic_path.c_str()));
}

Dictionary::Dictionary(std::unique_ptr<Hunspell> hunspell) : hunspell_(std::move(hunspell)) {}
// Defaulted here because deleting a Hunspell needs its full type, which the header only declares.
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

bool Dictionary::check(const std::string& word) { return hunspell_->spell(word); }

std::vector<std::string> Dictionary::suggest(const std::string& word) { return hunspell_->suggest(word); }

Status Dictionary::add(const std::string& word) {
  if (hunspell_->add(word) != 0) return fail(std::string("The spell checker could not add the word"));
  return {};
}

}  // namespace korvalune::spelling
