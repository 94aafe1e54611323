// A shell whose clipboard is a text in memory, with the user's own copies and failures on demand.
#pragma once

#include <optional>
#include <string>

#include "support/command_calls.hpp"

namespace korvalune::testkit {

class MemoryClipboardShell final : public NullShell {
 public:
  Status write_secret_clipboard(const SecretString& text) override {
    if (fail_write) return fail("clipboard busy");
    content = std::string(text.view());
    return {};
  }
  std::optional<SecretString> clipboard_text() override {
    if (!content) return std::nullopt;
    return SecretString(*content);
  }
  Status clear_clipboard() override {
    ++clears;
    if (fail_clear) return fail("clipboard gone");
    content.reset();
    return {};
  }

  std::optional<std::string> content;  // what another program would read
  int clears = 0;
  bool fail_write = false;
  bool fail_clear = false;
};

}  // namespace korvalune::testkit
