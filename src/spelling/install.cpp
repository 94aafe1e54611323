/*
 * Turns a picked .aff or .dic file into an installed pair of UTF-8 files. Speller::install checks
 * the name, opens both sources, decodes them in the encoding the .aff declares and rewrites its
 * SET line. It then builds a trial dictionary, and only when that succeeds writes the pair, saves
 * the setup and reloads the speller. The text helpers work on whole files in memory, and
 * local_path turns the picker's answer into the path that install expects.
 */
#include "spelling/install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "spelling/files.hpp"
#include "spelling/speller.hpp"
#include "spelling/words.hpp"
#include "utf8.hpp"

namespace korvalune::spelling {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotADictionary = "Pick a Hunspell dictionary: its .dic or .aff file";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The lines of a text: each ends at a line feed, without a carriage return before it; a text ending in a line
// feed has no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return before a line feed is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a line feed, end is the text's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return lines;
}

// Trimmed, the line begins with "SET " (and so is at least four bytes long).
bool is_set_line(std::string_view line) { return trim_white_space(line).starts_with("SET "); }

std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Changes A to Z only, which is enough for comparing with ".aff" and ".dic" and does not depend on
// the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Result<std::string> latin1_to_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const auto length = static_cast<std::int32_t>(bytes.size());
  // A Latin-1 character takes at most two bytes in UTF-8 (E9 becomes C3 A9), so the buffer cannot
  // be too small. When the output fills it exactly, ICU only warns of the missing terminator, and
  // U_FAILURE does not count warnings. With sources of at most 64 MiB the doubled size still fits
  // 32 bits.
  std::string out(bytes.size() * 2, '\0');
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t written = ucnv_convert("UTF-8", "ISO-8859-1", out.data(), static_cast<std::int32_t>(out.size()),
                                            bytes.data(), length, &err);
  if (U_FAILURE(err)) return fail(fmt::format("Could not convert from ISO 8859-1: {}", u_errorName(err)));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Compacts the text in place, as the write position never passes the read position. A carriage
// return without a line feed right after it stays: "a\r\nb\rc" becomes "a\nb\rc".
std::string crlf_to_lf(std::string text) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
  return text;
}

// A dictionary name: letters and digits of any script, "-", "_" and ".".
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Ill-formed bytes are read as U+FFFD, which is neither a letter nor a digit, so such a name
    // is refused. So is one with a slash or a space.
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!(c == '-' || c == '_' || c == '.' || numeric || u_hasBinaryProperty(c, UCHAR_ALPHABETIC))) return false;
  }
  return true;
}

// The folder's one entry whose name equals `wanted`'s ignoring letter case, if there is exactly one.
std::optional<fs::path> unique_case_match(const fs::path& wanted) {
  const std::string wanted_name = wanted.filename().native();
  const icu::UnicodeString folded = icu::UnicodeString::fromUTF8(wanted_name);
  std::optional<fs::path> match;
  std::error_code ec;
  // A bare file name has no parent path, and its folder is then the current one.
  fs::directory_iterator it(wanted.parent_path().empty() ? fs::path(".") : wanted.parent_path(), ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().native();
    if (icu::UnicodeString::fromUTF8(name).caseCompare(folded, U_FOLD_CASE_DEFAULT) != 0) continue;
    // A second match makes the choice ambiguous: with "FR.aff" and "Fr.aff" in the folder, a
    // wanted "fr.aff" matches nothing.
    if (match) return std::nullopt;
    match = it->path();
  }
  return match;
}

// A picked source opened for reading.
struct Source {
  // The path really opened, which may differ from the wanted one in letter case; error texts name
  // it.
  fs::path path;
  files::ReadableFile file;
};

// The source file to read for `wanted`: present, a regular file and within the size limit. It is opened without
// blocking, so that a FIFO or a device in its place holds no thread and no lock.
Result<Source> source_file(const fs::path& wanted) {
  fs::path path = wanted;
  auto opened = files::open_regular(path);
  // The folder is searched only when the exact name does not exist, so an exact match wins over
  // one in another case.
  if (!opened && opened.error().code == ENOENT) {
    if (const auto match = unique_case_match(wanted)) {
      path = *match;
      opened = files::open_regular(path);
    }
  }
  if (!opened) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {  // it does not exist, or cannot be reached
      return fail(fmt::format("{} is missing: a dictionary is a .aff and a .dic with the same name, side by side",
                              wanted.string()));
    }
    // The path exists but could not be opened as a regular file; code 0 means no system error lies
    // behind it.
    if (opened.error().code == 0) return fail(fmt::format("{} is not a regular file", path.string()));
    return fail(std::move(opened.error().text));
  }
  const std::uint64_t size = opened->size();
  if (size > kMaxDictionaryFileBytes) {
    return fail(fmt::format("{} is too large ({} MiB); the limit is {} MiB", path.string(), size / (1024 * 1024),
                            kMaxDictionaryFileBytes / (1024 * 1024)));
  }
  return Source{std::move(path), std::move(*opened)};
}

Result<std::string> read_source(Source& source) {
  auto bytes = source.file.read_all(kMaxDictionaryFileBytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) {  // it grew after it was opened
      return fail(fmt::format("{} is too large; the limit is {} MiB", source.path.string(),
                              kMaxDictionaryFileBytes / (1024 * 1024)));
    }
    return fail(std::move(bytes.error().text));
  }
  return std::move(*bytes);
}

// The digit's value from 0 to 15, or -1 for any other character, which local_path uses as its
// test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string declared_encoding(std::string_view aff) {
  for (std::string_view line : lines_of(aff)) {
    // Cutting four bytes is in range because is_set_line found "SET " at the start. A line "SET
    // iso8859-1" gives "ISO8859-1", the form decode() compares with.
    if (is_set_line(line)) return upper_case(trim_white_space(trim_white_space(line).substr(4)));
  }
  return "UTF-8";
}

Result<std::string> decode(std::string_view bytes, std::string_view encoding, std::string_view path) {
  // The mark is dropped before the encoding is looked at; read as Latin-1 it would turn into three
  // characters at the start of the text.
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  std::string text;
  if (encoding == "UTF8" || encoding == "UTF-8") {
    if (!utf8::is_valid(bytes)) return fail(fmt::format("{} says UTF-8 but isn't", path));
    text.assign(bytes);
  } else if (encoding == "LATIN1" || encoding == "ISO8859-1" || encoding == "ISO-8859-1") {
    auto converted = latin1_to_utf8(bytes);
    if (!converted) return converted;
    text = std::move(*converted);
  } else {
    return fail(
        fmt::format("{} is in {}; only UTF-8 and ISO8859-1 dictionaries can be added \u2014 convert it to UTF-8 first",
                    path, encoding));
  }
  return crlf_to_lf(std::move(text));
}

// Touches the same first SET line that declared_encoding reads and copies later ones unchanged.
// "SET ISO8859-1\nTRY abc" becomes "SET UTF-8\nTRY abc\n".
std::string set_utf8(std::string_view aff) {
  std::string out;
  // The text grows by at most 11 bytes: ten for an added SET line and one for a missing last line
  // feed.
  out.reserve(aff.size() + 16);
  bool replaced = false;
  for (std::string_view line : lines_of(aff)) {
    if (!replaced && is_set_line(line)) {
      out += "SET UTF-8";
      replaced = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  // Without a SET line Hunspell would take the text for ISO 8859-1, although it is UTF-8 by now.
  if (!replaced) out.insert(0, "SET UTF-8\n");
  return out;
}

Result<std::string> local_path(std::string_view pick) {
  constexpr std::string_view kScheme = "file://";
  if (!pick.starts_with(kScheme)) return std::string(pick);
  std::string_view rest = pick.substr(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return fail(fmt::format("{} is not a local file", pick));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // "%20" becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it is
    // copied as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

Status Speller::install(const fs::path& picked) {
  const std::string extension = lower_ascii(picked.extension().native());
  if (extension != ".aff" && extension != ".dic") return fail(std::string(kNotADictionary));
  const std::string name = utf8::lossy(picked.stem().native());
  if (!valid_name(name)) {
    return fail(fmt::format("\"{}\" can't be a dictionary's name: use letters, digits, - _ or .", name));
  }
  // installed() lists complete pairs only, so a .dic left alone by an interrupted install does not
  // block a new attempt.
  const std::vector<std::string> present = installed();
  if (std::find(present.begin(), present.end(), name) != present.end()) {
    return fail(fmt::format("{} is installed already: remove it first to replace it", name));
  }

  fs::path aff_wanted = picked;
  // The wanted names get lower-case extensions; for a picked "fr.DIC" the search ignoring case in
  // source_file finds the file again.
  aff_wanted.replace_extension(".aff");
  fs::path dic_wanted = picked;
  dic_wanted.replace_extension(".dic");
  // Both sources are opened before either is read, so a missing partner is reported before any
  // decoding.
  auto aff_source = source_file(aff_wanted);
  if (!aff_source) return fail(std::move(aff_source.error()));
  auto dic_source = source_file(dic_wanted);
  if (!dic_source) return fail(std::move(dic_source.error()));

  auto aff_bytes = read_source(*aff_source);
  if (!aff_bytes) return fail(std::move(aff_bytes.error()));
  // Ill-formed bytes cannot start a SET line, and the encoding name is read with them replaced.
  const std::string encoding = declared_encoding(*aff_bytes);
  auto aff = decode(*aff_bytes, encoding, aff_source->path.string());
  if (!aff) return fail(std::move(aff.error()));
  aff_bytes->clear();
  auto dic_bytes = read_source(*dic_source);
  if (!dic_bytes) return fail(std::move(dic_bytes.error()));
  auto dic = decode(*dic_bytes, encoding, dic_source->path.string());
  if (!dic) return fail(std::move(dic.error()));
  dic_bytes->clear();
  const std::string aff_utf8 = set_utf8(*aff);

  // This dictionary is a test and is thrown away; reload() builds the one in use from the stored
  // files. A failure here leaves the folder untouched.
  if (auto parsed = Dictionary::build(aff_utf8, *dic); !parsed) {
    return fail(fmt::format("{} is not a dictionary the spell checker can read: {}", name, parsed.error()));
  }

  const fs::path folder = dictionaries_dir();
  if (auto written = write_bytes(folder / (name + ".dic"), *dic); !written) return written;
  if (auto written = write_bytes(folder / (name + ".aff"), aff_utf8); !written) return written;

  Stored next = stored_;
  // The name may still be marked inactive from an earlier dictionary, and the new one would then
  // stay switched off.
  next.inactive.erase(name);
  if (auto saved = save(std::move(next)); !saved) return saved;
  // Comes after the save because reload() skips the names that stored_ holds as inactive.
  reload();
  return {};
}

}  // namespace korvalune::spelling
