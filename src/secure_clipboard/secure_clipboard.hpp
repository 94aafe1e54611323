// The secret clipboard: the page's revealed secrets go to the system clipboard through the backend, which remembers
// the last one so that it can take it off again, but only while the clipboard still holds exactly that text.
#pragma once

#include <optional>

#include "lib/dispatcher.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::secure_clipboard {

namespace platform {
[[nodiscard]] Status write(ShellServices& shell, const SecretString& text);
[[nodiscard]] std::optional<SecretString> current_text(ShellServices& shell);
[[nodiscard]] Status clear(ShellServices& shell);
}  // namespace platform

// Writes `text`, then remembers it in place of (and wiping) the secret remembered before. A failed write changes
// nothing.
[[nodiscard]] Status write_secret_to_clipboard(const AppHandle& app, AppState& state, SecretString text);

// Forgets the remembered secret and wipes it; when the clipboard still holds exactly that text (same bytes), empties
// the clipboard. Fails only when emptying fails.
[[nodiscard]] Status clear_secret_clipboard(const AppHandle& app, AppState& state);

}  // namespace korvalune::secure_clipboard
