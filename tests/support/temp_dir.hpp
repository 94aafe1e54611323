// A fresh, empty directory under the system's temp folder for one test; removed with everything in it when the
// object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvalune::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // path() / name (nothing is created).
  std::filesystem::path file(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file as bytes in a string (empty when it cannot be read).
std::string read_file_bytes(const std::filesystem::path& path);
// Writes `bytes` to the file, replacing it.
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvalune::testkit
