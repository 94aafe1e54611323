/*
 * Checks the Markdown that build_report makes from a ReportInput, then the formatting of sizes and
 * table cells. Each report is compared as one string, so the order of sections and the empty lines
 * between them are fixed as well.
 */
#include "import_export/report.hpp"

#include <gtest/gtest.h>

namespace korvalune::import_export::report {
namespace {

TEST(ImportReport, FullText) {
  ReportInput in;
  in.source_name = "Notes";
  in.source_display = "/home/u/Notes";
  in.time_printed = "5 March 2024, 10:30";
  // A bar would end the table cell and a line break would end the row, so the first gets a
  // backslash and the second becomes a space.
  in.destinations = {{"Plan | B", "Root level"}, {"Two\nlines", "Work › Plans"}};
  in.skipped = {"Drafts/x.md"};
  // Warnings of one kind share a heading with their count, even when another kind stands between
  // them. A kind without a heading text is shown by its raw name, and an empty detail leaves out
  // the colon.
  in.warnings = {{"unresolved_link", "a.md", "[[X]]"},
                 {"html_note", "w.html", "HTML note"},
                 {"unresolved_link", "b.md", "[x|y](z.md)"},
                 {"custom_kind", "c.md", ""}};
  in.notes = 3;
  in.images = 2;
  in.image_bytes = 1536;
  in.tags = 4;
  in.new_tags = 1;
  in.profile = ImportProfile::kObsidian;
  EXPECT_EQ(build_report(in),
            "# Import report\n\n"
            "- **Source:** `/home/u/Notes` (Obsidian profile)\n"
            "- **When:** 5 March 2024, 10:30\n"
            "- **Imported:** 3 notes, 2 images (2 KiB), 4 tags (1 new)\n"
            "- **Skipped by choice:** 1\n\n"
            "## Destinations\n\n"
            "| Branch | Placed under |\n|---|---|\n"
            "| Plan \\| B | Root level |\n"
            "| Two lines | Work › Plans |\n\n"
            "## Skipped by choice\n\n- `Drafts/x.md`\n\n"
            "## Warnings\n\n"
            "### Links that did not resolve (kept as written) (2)\n\n- `a.md`: [[X]]\n- `b.md`: [x\\|y](z.md)\n\n"
            "### HTML notes from the web clipper (not imported) (1)\n\n- `w.html`: HTML note\n\n"
            "### custom_kind (1)\n\n- `c.md`\n\n"
            "_Source name: Notes_\n");
  EXPECT_EQ(report_title("Notes", "now"), "Report: import of Notes \u00B7 now");
}

TEST(ImportReport, NothingImported) {
  // The profile is left at its default, plain Markdown. The skipped and warning sections vanish
  // when empty, while Destinations stays with a sentence.
  ReportInput in;
  in.source_name = "n";
  in.source_display = "/n";
  in.time_printed = "t";
  EXPECT_EQ(build_report(in),
            "# Import report\n\n- **Source:** `/n` (plain Markdown profile)\n- **When:** t\n"
            "- **Imported:** 0 notes, 0 images (0 B), 0 tags (0 new)\n\n## Destinations\n\nNothing was imported.\n\n"
            "_Source name: n_\n");
}

TEST(ImportReport, Sizes) {
  // The unit is chosen before rounding, so 1048575 bytes print as 1024 KiB and not 1.0 MiB. Halves
  // go to the even number: 1.5 KiB gives 2, and 2.5 KiB also gives 2.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1023, "1023 B"},     {1024, "1 KiB"},         {1536, "2 KiB"},
      {2560, "2 KiB"},      {1048575, "1024 KiB"},   {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"}, {1073741824, "1.0 GiB"}, {5368709120, "5.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
  EXPECT_EQ(escape_cell("a|b\nc\r"), "a\\|b c\r");
}

}  // namespace
}  // namespace korvalune::import_export::report
