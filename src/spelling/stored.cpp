/*
 * Turns the bytes of the setup file into a `Stored` and back. Reading goes through the strict JSON
 * record reader, which calls back for a known member and so fills one of the two sets; writing
 * builds the text by hand, so the layout does not depend on a JSON library's formatting.
 */
#include "spelling/stored.hpp"

#include <array>
#include <optional>
#include <vector>

#include "spelling/files.hpp"
#include "strict_json.hpp"

namespace korvalune::spelling {

namespace {

namespace sj = strict_json;

// `out` is touched only after the whole list was read, so a refused value leaves it as it was;
// null empties it.
Status read_set(std::set<std::string>& out, const sj::Value& value) {
  std::optional<std::vector<std::string>> list;
  if (auto read = sj::assign(list, sj::get_optional_string_list(value)); !read) return read;
  out.clear();
  if (list) out.insert(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
  return {};
}

void write_set(std::string& out, const std::set<std::string>& set) {
  if (set.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const std::string& item : set) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    sj::write_string(out, item);
  }
  out += "\n  ]";
}

}  // namespace

Result<Stored> parse_stored(std::string_view bytes) {
  // The handler below tells the members apart by their position here, so "inactive" must stay
  // first.
  static constexpr std::array<sj::Field, 2> kFields{{{"inactive", false}, {"personal", false}}};
  Stored stored;
  auto read = sj::read_record(bytes, "struct Stored", kFields, [&](std::size_t field, const sj::Value& value) {
    return read_set(field == 0 ? stored.inactive : stored.personal, value);
  });
  if (!read) return fail(std::move(read.error()));
  return stored;
}

std::string stored_text(const Stored& stored) {
  std::string out = "{\n  \"inactive\": ";
  write_set(out, stored.inactive);
  out += ",\n  \"personal\": ";
  write_set(out, stored.personal);
  out += "\n}";
  return out;
}

Status write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return write_bytes(path, bytes);
}

}  // namespace korvalune::spelling
