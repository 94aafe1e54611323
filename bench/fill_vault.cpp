// Adds notes to a vault file in one transaction through the store, for the page benchmark's large vault: the same
// notes bench/page_startup.sh would make one command at a time (every tenth note top-level, the nine after it
// below it, each with a short Markdown body), in seconds instead of minutes. Not a benchmark itself.
// Usage: fill_vault VAULT_FILE [notes]   (a plaintext vault file, such as the one init_database made)
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "notes/create.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace {

using namespace korvalune;

Status fill(const std::filesystem::path& file, std::size_t count) {
  auto opened = vault::Vault::open(file);
  if (!opened) return fail(std::move(opened.error()));
  vault::Vault& v = *opened;
  std::string body;
  for (int i = 0; i < 3; ++i)
    body += "## Notes\n\n- [ ] a task for later\n- some words about the day, a link and a #tag[work] chip\n\n";
  return v.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    std::optional<std::string> parent;
    for (std::size_t i = 0; i < count; ++i) {
      auto id = vault::model::generate_id();
      if (!id) return fail(std::move(id.error()));
      const std::string title = fmt::format("Note {}", i + 1);
      const bool top = i % 10 == 0;
      auto meta = notes::new_note_meta(title, top ? std::nullopt : parent, static_cast<std::int64_t>(i), true);
      const std::string text = fmt::format("# {}\n\n{}", title, body);
      auto record = v.record(*id, vault::store::Kind::Note, meta, vault::text_bytes(text));
      if (!record) return fail(std::move(record.error()));
      if (auto put = tx.put(*record); !put) return put;
      if (top) parent = vault::model::to_hex(*id);
    }
    return {};
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fill_vault VAULT_FILE [notes]\n", stderr);
    return 2;
  }
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  if (auto done = fill(argv[1], count); !done) {
    std::fprintf(stderr, "fill_vault: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
