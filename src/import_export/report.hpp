// The report note an import commit leaves at the top level: Markdown, in English.
//
//   # Import report
//
//   - **Source:** `{display}` ({profile} profile)
//   - **When:** {time}
//   - **Imported:** {n} notes, {n} images ({size}), {n} tags ({n} new)
//   [- **Skipped by choice:** {n}]
//
//   ## Destinations
//
//   | Branch | Placed under |          or     Nothing was imported.
//   |---|---|
//   | {title} | {label} |
//
//   [## Skipped by choice / - `{path}` lines]
//   [## Warnings / ### {heading} ({n}) groups in order of first occurrence / - `{source}`: {detail} lines]
//   _Source name: {name}_
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import_export/profile.hpp"
#include "import_export/scan.hpp"

namespace korvalune::import_export::report {

struct ReportInput {
  std::string source_name;
  std::string source_display;
  std::string time_printed;
  std::vector<std::pair<std::string, std::string>> destinations;  // (branch title, placed-under label)
  std::vector<std::string> skipped;
  std::vector<ImportWarning> warnings;
  std::uint64_t notes = 0;
  std::uint64_t images = 0;
  std::uint64_t image_bytes = 0;
  std::uint64_t tags = 0;
  std::uint64_t new_tags = 0;
  ImportProfile profile = ImportProfile::kPlain;
};

[[nodiscard]] std::string build_report(const ReportInput& input);
// "Report: import of {} · {}".
[[nodiscard]] std::string report_title(std::string_view source_name, std::string_view time_printed);
[[nodiscard]] std::string escape_cell(std::string_view text);
// "{} B", "{} KiB" (no decimals), "{:.1} MiB", "{:.1} GiB"; rounded to nearest, ties to even.
[[nodiscard]] std::string format_size(std::uint64_t bytes);

}  // namespace korvalune::import_export::report
