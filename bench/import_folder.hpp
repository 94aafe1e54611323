// The bench folder for import and export: 10,000 Markdown notes in 100 nested folders (10 top folders of 9
// subfolders each plus the top folders' own notes), about 4 KB each (about 40 MB in all), every note with front
// matter (title, tags, created, updated), inline tags, wiki links to other notes, a task list and a code block,
// and a few images shared between notes. The content is the same on every run.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace korvalune::bench {

inline constexpr std::size_t kBenchNotes = 10000;
inline constexpr std::size_t kBenchFolders = 100;

// The folder (relative) that holds note `i`: 100 notes in each of the 100 folders.
inline std::string bench_folder_of(std::size_t i) {
  std::size_t folder = i / (kBenchNotes / kBenchFolders);  // 0..99
  std::size_t top = folder / 10;
  std::size_t sub = folder % 10;
  if (sub == 0) return fmt::format("Area {:02}", top);
  return fmt::format("Area {:02}/Topic {:02}", top, sub);
}

inline std::string bench_note_body(std::size_t i) {
  std::uint64_t state = i * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static constexpr const char* kWords[] = {"plan",   "review", "budget", "meeting", "draft",  "notes",  "idea",
                                           "launch", "design", "report", "summary", "follow", "client", "task"};
  std::string text = fmt::format(
      "---\ntitle: Note {:05}\ntags: [topic-{}, area-{}]\ncreated: 2024-{:02}-{:02}\n"
      "updated: 2024-{:02}-{:02} 10:{:02}\nauthor: Bench\n---\n\n# Note {:05}\n\n",
      i, i % 50, i / 1000, i % 12 + 1, i % 28 + 1, i % 12 + 1, i % 28 + 1, i % 60, i);
  while (text.size() < 3850) {
    std::string line;
    for (int w = 0; w < 14; ++w) {
      line += kWords[next() % 14];
      line += ' ';
    }
    switch (next() % 6) {
      case 0:
        line += fmt::format("see [[Note {:05}]] ", next() % kBenchNotes);
        break;
      case 1:
        line += fmt::format("#topic-{} ", next() % 50);
        break;
      case 2:
        line += fmt::format("[[Note {:05}#Goals|the goals]] ", next() % kBenchNotes);
        break;
      default:
        break;
    }
    text += line;
    text += "\n\n";
  }
  text += "- [ ] open task\n- [x] done task\n- [/] started task\n\n```\ncode [[not a link]] #nottag\n```\n";
  if (i % 20 == 0) text += fmt::format("\n![[pic-{}.png]]\n", i % 10);
  return text;
}

// Writes the folder into `root` (created when missing).
inline void write_bench_folder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root);
  for (std::size_t i = 0; i < kBenchNotes; ++i) {
    fs::path dir = root / bench_folder_of(i);
    if (i % (kBenchNotes / kBenchFolders) == 0) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("Note {:05}.md", i), std::ios::binary) << bench_note_body(i);
  }
  fs::create_directories(root / "Images");
  for (int p = 0; p < 10; ++p) {
    std::ofstream(root / "Images" / fmt::format("pic-{}.png", p), std::ios::binary)
        << std::string(20000 + static_cast<std::size_t>(p), static_cast<char>(p));
  }
  if (!fs::exists(root / "Area 00" / "Note 00000.md")) throw std::runtime_error("bench folder not written");
}

}  // namespace korvalune::bench
