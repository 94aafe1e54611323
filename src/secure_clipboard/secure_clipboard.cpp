#include "secure_clipboard/secure_clipboard.hpp"

#include <utility>

#include "app_state/app_state.hpp"

namespace korvalune::secure_clipboard {

namespace {

// The remembered secret's mutex is only poisoned by an internal fault.
constexpr std::string_view kUnavailable = "The secret clipboard is unavailable";

}  // namespace

namespace platform {

Status write(ShellServices& shell, const SecretString& text) { return shell.write_secret_clipboard(text); }
std::optional<SecretString> current_text(ShellServices& shell) { return shell.clipboard_text(); }
Status clear(ShellServices& shell) { return shell.clear_clipboard(); }

}  // namespace platform

Status write_secret_to_clipboard(const AppHandle& app, AppState& state, SecretString text) {
  if (auto written = platform::write(app.shell(), text); !written) return written;
  auto remembered = state.clipboard_secret.acquire();
  if (!remembered) return fail(std::string(kUnavailable));
  // Assigning wipes the secret remembered before.
  **remembered = std::move(text);
  return {};
}

Status clear_secret_clipboard(const AppHandle& app, AppState& state) {
  auto remembered = state.clipboard_secret.acquire();
  if (!remembered) return fail(std::string(kUnavailable));
  std::optional<SecretString> secret = std::exchange(**remembered, std::nullopt);
  if (!secret) return {};
  Status cleared;
  if (std::optional<SecretString> current = platform::current_text(app.shell()); current && *current == *secret) {
    cleared = platform::clear(app.shell());
  }
  // `secret` and `current` are wiped as they go out of scope, whatever the clear did.
  return cleared;
}

}  // namespace korvalune::secure_clipboard
