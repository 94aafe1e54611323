// Spell checking a 100 KB Markdown note against the system's American English dictionary (hunspell-en-us): the
// whole `spell_check` batch of one text with markdown on, and the word scan alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "spelling/commands.hpp"
#include "spelling/speller.hpp"
#include "spelling/words.hpp"

namespace {

using namespace korvalune;

// About 100 KB of Markdown: headings, prose with a few misspellings, lists, links, chips, inline and fenced code.
std::string markdown_note() {
  // The text is UTF-8 with characters of two and four bytes, so its byte count exceeds its
  // character count; the size limit below counts bytes.
  const std::string block =
      "## Weekly notes\n\n"
      "The quick brown fox jumps over the lazy dog, and teh dog doesn't mind at all. We recieved the parcel on "
      "Tuesday; it was wrapped in brown paper and tied with string.\n\n"
      "- Call the plumber about the kitchen sink\n"
      "- Read [the guide](https://example.org/guide/Intro) before the meeting\n"
      "- Pick up #tag[errands] and @rel[id=7|title=Project Plan]\n\n"
      "Use `git status` to see what changed, then write a short sumary of the work.\n\n"
      "```js\nconst totl = items.reduce((a, b) => a + b, 0);\n```\n\n"
      "Naïve café owners in Zürich serve coffee that is surprisingly good. 😀 Everyone agreed.\n\n";
  // Whole blocks are appended, so the note never ends inside a fence or a word. It has at least
  // 102,400 bytes and exceeds that by less than one block.
  std::string note;
  while (note.size() < 100 * 1024) note += block;
  return note;
}

// Owns a speller with one installed dictionary and the temporary directory it works in. A failed
// open or install throws, so a constructed fixture has a usable speller.
class SpellFixture {
 public:
  SpellFixture() {
    dir_ = std::filesystem::temp_directory_path() / ("kvl-spelling-bench-" + std::to_string(::getpid()));
    // Process ids recur, so a directory of this name may be left from an earlier process; removing
    // it keeps old content out of this run.
    std::filesystem::remove_all(dir_);
    auto speller = spelling::Speller::open(dir_);
    if (!speller) throw std::runtime_error(speller.error());
    if (auto installed = speller->install("/usr/share/hunspell/en_US.dic"); !installed) {
      throw std::runtime_error(installed.error());
    }
    speller_.emplace(std::move(*speller));
  }
  ~SpellFixture() { std::filesystem::remove_all(dir_); }
  spelling::Speller& speller() { return *speller_; }

 private:
  std::filesystem::path dir_;
  // Empty until the constructor body has opened the speller and installed the dictionary, since
  // opening needs dir_ first.
  std::optional<spelling::Speller> speller_;
};

void BM_SpellCheckMarkdownNote(benchmark::State& state) {
  // Built before the loop, so opening and installing stay outside the timing.
  SpellFixture fixture;
  const std::vector<std::string> texts{markdown_note()};
  std::size_t flagged = 0;
  for (auto _ : state) {
    auto answer = spelling::check_texts(fixture.speller(), texts, true);
    // One text went in, so front() is its answer. The count is overwritten, not summed, and the
    // counter thus shows one pass however many iterations ran.
    flagged = answer.front().size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["flagged"] = static_cast<double>(flagged);
  // Bytes per pass times passes: 10 iterations over this note count as roughly 1 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts.front().size()));
}
BENCHMARK(BM_SpellCheckMarkdownNote)->Unit(benchmark::kMillisecond);

// Passes no speller, so this one runs without the dictionary being installed.
void BM_CheckableWordsMarkdownNote(benchmark::State& state) {
  const std::string note = markdown_note();
  for (auto _ : state) {
    auto words = spelling::words(note, true);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_CheckableWordsMarkdownNote)->Unit(benchmark::kMillisecond);

}  // namespace
