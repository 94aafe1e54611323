/*
 * Writes the Markdown report of a finished import from a ReportInput. build_report puts a summary
 * first, then destinations, skipped items and warnings grouped by kind, and ends with the source
 * name. The helpers pick headings, print sizes and keep text from breaking the layout. Nothing is
 * stored between calls.
 */
#include "import_export/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace korvalune::import_export::report {

namespace {

// A kind that is not in the table becomes its own heading, so its warnings still appear. The
// result may then point into the caller's text, which has to outlive it.
std::string_view heading_of(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kHeadings[] = {
      {"html_note", "HTML notes from the web clipper (not imported)"},
      {"unknown_task_state", "Task states without a mapping (made unchecked)"},
      {"invalid_utf8", "Files that are not UTF-8 text (skipped)"},
      {"oversize_file", "Files too large to be a note (skipped)"},
      {"unsupported_attachment", "Attachments not imported (linked by path)"},
      {"missing_attachment", "Attachments not found (kept as written)"},
      {"oversize_image", "Images over the size limit (kept as written)"},
      {"ambiguous_link", "Links matching several notes (kept as written)"},
      {"unresolved_link", "Links that did not resolve (kept as written)"},
      {"total_too_large", "Import size"},
  };
  for (const auto& [k, heading] : kHeadings) {
    if (k == kind) return heading;
  }
  return kind;
}

// Rounds to `decimals` places, halves to even.
std::string rounded(double value, int decimals) {
  // Any value of `decimals` other than 0 means one place. 2560 bytes are 2.5 KiB and print as "2
  // KiB", while 3584 bytes are 3.5 KiB and print as "4 KiB".
  const double scale = decimals == 0 ? 1.0 : 10.0;
  const double r = std::nearbyint(value * scale) / scale;  // the default rounding mode is to nearest, ties to even
  return decimals == 0 ? fmt::format("{:.0f}", r) : fmt::format("{:.1f}", r);
}

}  // namespace

// The unit is chosen from the exact byte count, before rounding. So 1048575 bytes print as "1024
// KiB", and one byte more gives "1.0 MiB".
std::string format_size(std::uint64_t b) {
  if (b < 1024) return fmt::format("{} B", b);
  if (b < 1024ull * 1024) return rounded(static_cast<double>(b) / 1024.0, 0) + " KiB";
  if (b < 1024ull * 1024 * 1024) return rounded(static_cast<double>(b) / 1048576.0, 1) + " MiB";
  return rounded(static_cast<double>(b) / 1073741824.0, 1) + " GiB";
}

// A bare '|' would start a new table cell and a line break would end the row, so "a|b" becomes
// "a\|b" and a line break becomes a space.
std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string report_title(std::string_view source_name, std::string_view time_printed) {
  return fmt::format("Report: import of {} \u00B7 {}", source_name, time_printed);
}

std::string build_report(const ReportInput& in) {
  std::string out = "# Import report\n\n";
  out += fmt::format("- **Source:** `{}` ({} profile)\n", in.source_display, profile_display_name(in.profile));
  out += fmt::format("- **When:** {}\n", in.time_printed);
  out += fmt::format("- **Imported:** {} notes, {} images ({}), {} tags ({} new)\n", in.notes, in.images,
                     format_size(in.image_bytes), in.tags, in.new_tags);
  // The line is left out when nothing was skipped; the paths themselves follow in their own
  // section below.
  if (!in.skipped.empty()) out += fmt::format("- **Skipped by choice:** {}\n", in.skipped.size());
  out += "\n## Destinations\n\n";
  if (in.destinations.empty()) {
    out += "Nothing was imported.\n\n";
  } else {
    out += "| Branch | Placed under |\n|---|---|\n";
    for (const auto& [title, label] : in.destinations) {
      out += fmt::format("| {} | {} |\n", escape_cell(title), escape_cell(label));
    }
    out += '\n';
  }
  if (!in.skipped.empty()) {
    out += "## Skipped by choice\n\n";
    for (const auto& path : in.skipped) out += fmt::format("- `{}`\n", path);
    out += '\n';
  }
  if (!in.warnings.empty()) {
    out += "## Warnings\n\n";
    // Kinds are listed in the order they first occur, which sets the order of the sections.
    // Warnings of kinds A, B, A give A with 2 entries, then B with 1.
    std::vector<std::string_view> kinds;
    for (const auto& w : in.warnings) {
      if (std::find(kinds.begin(), kinds.end(), w.kind) == kinds.end()) kinds.push_back(w.kind);
    }
    for (auto kind : kinds) {
      std::size_t count = 0;
      for (const auto& w : in.warnings) count += w.kind == kind ? 1 : 0;
      out += fmt::format("### {} ({})\n\n", heading_of(kind), count);
      for (const auto& w : in.warnings) {
        if (w.kind != kind) continue;
        if (w.detail.empty()) {
          out += fmt::format("- `{}`\n", w.source);
        } else {
          // This is a list and not a table, but escaping also turns line breaks into spaces, which
          // keeps each warning on one line.
          out += fmt::format("- `{}`: {}\n", w.source, escape_cell(w.detail));
        }
      }
      // The blank line ends the list before the next heading or the closing line.
      out += '\n';
    }
  }
  out += fmt::format("_Source name: {}_\n", in.source_name);
  return out;
}

}  // namespace korvalune::import_export::report
