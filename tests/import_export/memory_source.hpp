// An import source held in memory, listed in a fixed order (the disk's listing order is not stable across
// machines), for the scan, tree, link and preview tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "import_export/preview.hpp"
#include "import_export/scan.hpp"
#include "import_export/source_reader.hpp"

namespace korvalune::import_export::testing {

class MemorySource final : public SourceReader {
 public:
  // Adds a file; its folders are listed before it when not yet listed.
  MemorySource& file(std::string path, std::string bytes) {
    add_folders(path);
    SourceEntry e;
    e.path = path;
    e.size = bytes.size();
    e.modified = SystemTime{.seconds = 1700000000};
    entries_.push_back(std::move(e));
    bytes_.emplace_back(std::move(path), std::move(bytes));
    return *this;
  }
  // Adds a file that grew to `bytes` after it was listed with `size`.
  MemorySource& grown(std::string path, std::uint64_t size, std::string bytes) {
    file(path, std::move(bytes));
    entries_.back().size = size;
    return *this;
  }
  // Adds a file listed with `size` but never read.
  MemorySource& sized(std::string path, std::uint64_t size) {
    add_folders(path);
    SourceEntry e;
    e.path = std::move(path);
    e.size = size;
    entries_.push_back(std::move(e));
    return *this;
  }
  MemorySource& folder(std::string path) {
    SourceEntry e;
    e.path = std::move(path);
    e.is_dir = true;
    entries_.push_back(std::move(e));
    return *this;
  }
  MemorySource& obsidian() {
    obsidian_ = true;
    return *this;
  }

  std::string source_name() const override { return "Notes"; }
  std::string source_display() const override { return "/home/u/Notes"; }
  Result<std::vector<SourceEntry>> entries() const override { return entries_; }
  Result<std::string> read_bytes(std::string_view path, std::size_t limit) const override {
    for (const auto& [p, b] : bytes_) {
      if (p == path) return b.substr(0, limit + 1);
    }
    return fail("Cannot read " + std::string(path) + ": No such file or directory");
  }
  bool has_obsidian_config() const override { return obsidian_; }

 private:
  void add_folders(const std::string& path) {
    for (auto at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
      std::string prefix = path.substr(0, at);
      bool known = false;
      for (const auto& e : entries_) known = known || (e.is_dir && e.path == prefix);
      if (!known) folder(prefix);
    }
  }

  std::vector<SourceEntry> entries_;
  std::vector<std::pair<std::string, std::string>> bytes_;
  bool obsidian_ = false;
};

inline ScannedSource scanned(const MemorySource& source) {
  auto s = scan::scan(source);
  if (!s) throw std::runtime_error(s.error());
  return std::move(*s);
}

}  // namespace korvalune::import_export::testing
