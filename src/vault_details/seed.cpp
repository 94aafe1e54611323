/*
 * Creates and fills the first note of a new vault. The two-argument seed reads the machine's name
 * through host_name and passes it to the three-argument one, which inserts a note with its title,
 * parses the id it gets back and then writes the text that body composes. The paragraphs are
 * constants, and the vault's own encrypted() decides which of the first two is used. An error from
 * the vault calls ends seeding at once and goes to the caller; a missing host name does not.
 */
#include "vault_details/seed.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "notes/create.hpp"
#include "notes/update.hpp"
#include "utf8.hpp"

namespace korvalune::vault_details {

namespace {

constexpr std::string_view kPlaintextParagraph =
    "**This vault is currently plaintext (\"Simple\" mode).** Anyone with the file can read it \u2014 no passphrase "
    "protects it yet. Encrypting is one click away, in this toolbar's database menu. Even encrypted, some things about "
    "a vault stay visible without the passphrase \u2014 sizes, counts, timing. See Help \u2192 **What your vault file "
    "reveals** for exactly what that is and isn't.";

// A vault created with a passphrase is not plaintext; the note says so instead.
constexpr std::string_view kEncryptedParagraph =
    "**This vault is encrypted.** Its notes can only be read with its passphrase. Even encrypted, some things about a "
    "vault stay visible without the passphrase \u2014 sizes, counts, timing. See Help \u2192 **What your vault file "
    "reveals** for exactly what that is and isn't.";

constexpr std::string_view kPairingParagraph =
    "**Want this vault on more than one device?** Don't just copy the file around \u2014 pairing keeps them in sync "
    "instead of forking two copies. Open Sync from the toolbar to pair a device.";

constexpr std::string_view kPlatformsParagraph =
    "**Desktop and mobile handle files differently.** See Help \u2192 **Database switcher** for what Open/Save "
    "As/Encrypt actually do on each platform \u2014 they're not quite the same operation everywhere.";

constexpr std::string_view kOrdinaryParagraph =
    "This is an ordinary note \u2014 edit it, delete it, whatever you like. Nothing else depends on it.";

}  // namespace

// An unreadable name and one that is not valid UTF-8 both become nullopt, so body needs only one
// fallback.
std::optional<std::string> host_name() {
  // HOST_NAME_MAX does not count the terminating zero, hence the extra element.
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
  name.back() = '\0';  // a truncated name need not be terminated
  // strlen relies on the terminator set above. The view points into the local array, so the return
  // copies it into a string.
  std::string_view text(name.data(), std::strlen(name.data()));
  if (!utf8::is_valid(text)) return std::nullopt;
  return std::string(text);
}

std::string body(std::string_view date, const std::optional<std::string>& host, bool encrypted) {
  // Borrows from the caller's string or from a constant; both outlive the format call.
  const std::string_view machine = host ? std::string_view(*host) : kUnknownHost;
  return fmt::format("Created {}, on {}.\n\n{}\n\n{}\n\n{}\n\n{}", date, machine,
                     encrypted ? kEncryptedParagraph : kPlaintextParagraph, kPairingParagraph, kPlatformsParagraph,
                     kOrdinaryParagraph);
}

Status seed(vault::Vault& vault, std::string_view date) { return seed(vault, date, host_name()); }

Status seed(vault::Vault& vault, std::string_view date, const std::optional<std::string>& host) {
  // The insert returns the id as hex text while the update takes the parsed form, hence the
  // conversion between them.
  auto id_text = notes::insert_new_note(vault, std::string(kTitle), std::nullopt, true);
  if (!id_text) return fail(std::move(id_text.error()));
  auto id = vault::model::from_hex(*id_text);
  if (!id) return fail(std::move(id.error()));
  // The update takes title and body together, so the title is passed again unchanged.
  auto written = notes::update_note_on_vault(vault, *id, kTitle, body(date, host, vault.encrypted()),
                                             notes::never_checkpoint);
  if (!written) return fail(std::move(written.error()));
  return {};
}

}  // namespace korvalune::vault_details
