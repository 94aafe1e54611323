// kvl-fill-vault PATH COUNT [DATED] [--body-bytes=N]: adds COUNT notes to the plaintext vault at PATH (made first when
// there is none), every tenth one top-level and the nine after it its children, each with four short lines of
// Markdown, then (with --body-bytes) list items up to at least N bytes; with DATED, every other note of the first
// 2 × DATED also holds a timed "!when" line in the two weeks from 12 October 2026 (for the calendar). For benchmarks
// of the page in the real program, which would take far longer to fill a vault through its commands.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "notes/create.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace {

using namespace korvalune;

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void fill(const std::filesystem::path& path, std::size_t count, std::size_t dated, std::size_t body_bytes) {
  if (!std::filesystem::exists(path)) {
    auto created = must(vault::Vault::create(path));
  }
  auto opened = must(vault::Vault::open(path, nullptr));
  std::vector<vault::store::ItemRecord> records;
  std::string parent;
  for (std::size_t i = 0; i < count; ++i) {
    const vault::model::ItemId id = must(vault::model::generate_id());
    const std::string hex = vault::model::to_hex(id);
    std::optional<std::string> parent_id;
    if (i % 10 == 0)
      parent = hex;
    else
      parent_id = parent;
    auto meta =
        notes::new_note_meta(fmt::format("Note {} alpha", i), parent_id, static_cast<std::int64_t>(i % 10), true);
    std::string text = fmt::format("Line {} of the note\n- [ ] task {}\nfoo bar {}\nclosing words", i, i, i % 100);
    if (i % 2 == 0 && i / 2 < dated)
      text += fmt::format("\n- Meeting {} #tag[work] !when[2026-10-{:02}T{:02}:00-{:02}:30]", i, 12 + i % 14, 8 + i % 10,
                          9 + i % 10);
    for (int line = 0; text.size() < body_bytes; ++line)
      text += fmt::format("\n- item {} of note {}: some words to make a typical line of text", line, i);
    records.push_back(must(opened.record(id, vault::store::Kind::Note, meta, vault::text_bytes(text))));
  }
  must(opened.store().put_batch(records));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::size_t body_bytes = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--body-bytes="))
      body_bytes = std::strtoull(arg.c_str() + 13, nullptr, 10);
    else
      args.push_back(std::move(arg));
  }
  if (args.size() != 2 && args.size() != 3) {
    std::fputs("usage: kvl-fill-vault PATH COUNT [DATED] [--body-bytes=N]\n", stderr);
    return 2;
  }
  try {
    fill(args[0], std::strtoull(args[1].c_str(), nullptr, 10),
         args.size() == 3 ? std::strtoull(args[2].c_str(), nullptr, 10) : 0, body_bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvl-fill-vault: %s\n", e.what());
    return 1;
  }
  return 0;
}
