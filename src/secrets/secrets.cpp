/*
 * Reads secret references from JSON, looks their values up through KeePassHTTP and writes the
 * answers as JSON. Resolving and validating both parse the caller's credential into a session,
 * fetch the entries for an entry text and let one shared function pick the field, so they agree on
 * what a field name means. Resolving turns lookup failures into errors of single references, while
 * validating returns them as its own failure. The only changeable state held here is an atomic
 * test port, which affects a call only when its caller passes on the endpoint built from it.
 */
#include "secrets/secrets.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>

#include "strict_json.hpp"
#include "utf8.hpp"

namespace korvalune::secrets {

namespace {

using keepasshttp::KeepassHttpSession;
using keepasshttp::SecretEntry;

// 0: the real server's port.
std::atomic<std::uint16_t> test_server_port{0};

// The index of a field here is what the callback in read_ref receives: 0 fills `entry`, 1 fills
// `field`.
constexpr strict_json::Field kRefFields[] = {{"entry", true}, {"field", true}};

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `length` must be the byte length of the sequence at `at`; nothing is checked here. The lead
// byte's marker bits are masked off and each following byte adds six bits: C2 A0 gives (0x02 << 6)
// | 0x20 = 0xA0, the no-break space.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + k])); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// `text` without white space at either end; `text` is well-formed UTF-8.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = utf8::sequence_length(text, begin);
    if (length == 0 || !is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Going backwards, the start of the last character is found by stepping over continuation bytes
  // (10xxxxxx). For E2 80 83 it moves back two bytes to E2, and the sequence decodes to 0x2003,
  // which is white space, so all three bytes go.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = utf8::sequence_length(text, start);
    if (length == 0 || !is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Result<SecretRef> read_ref(const strict_json::Value& item) {
  SecretRef ref;
  if (item.type() == strict_json::Type::Array) {
    const auto& pair = item.array();
    if (pair.size() != 2 || pair[0].type() != strict_json::Type::String ||
        pair[1].type() != strict_json::Type::String) {
      return fail(strict_json::at("invalid value: expected an array of two strings", item.end()));
    }
    return SecretRef{pair[0].string(), pair[1].string()};
  }
  if (item.type() != strict_json::Type::Object) {
    return fail(strict_json::at(strict_json::invalid_type(item, "struct SecretRef"), item.end()));
  }
  auto seen = strict_json::read_fields(
      item, "struct SecretRef", kRefFields, [&ref](std::size_t i, const strict_json::Value& x) -> Status {
        return strict_json::assign(i == 0 ? ref.entry : ref.field, strict_json::get_string(x));
      });
  if (!seen) return fail(std::move(seen.error()));
  return ref;
}

// The value a field name picks from the entries KeePass returned, if any.
const SecretString* find_value(const std::vector<SecretEntry>& entries, std::string_view field) {
  // These two names are matched before the string fields, so a string field with the key "login"
  // or "password" is never picked. They read the first entry only, whereas other names search the
  // entries in order and the first match wins.
  if (field == "login" || field == "password") {
    if (entries.empty()) return nullptr;
    return field == "login" ? &entries.front().login : &entries.front().password;
  }
  for (const SecretEntry& entry : entries) {
    for (const auto& string_field : entry.string_fields) {
      if (string_field.key.view() == field) return &string_field.value;
    }
  }
  return nullptr;
}

std::string not_found_text(std::string_view field, std::string_view entry) {
  return fmt::format("Field \"{}\" not found on entry \"{}\"", field, entry);
}

Result<KeepassHttpSession> parse_credential(const SecretString& credential) {
  return KeepassHttpSession::from_credential_string(credential.view());
}

}  // namespace

Result<std::vector<SecretRef>> read_secret_refs(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return fail(std::move(root.error()));
  if (root->type() != strict_json::Type::Array) {
    return fail(strict_json::at(strict_json::invalid_type(*root, "a sequence"), root->end()));
  }
  std::vector<SecretRef> refs;
  for (const strict_json::Value& item : root->array()) {
    // The first bad item fails the whole list; no partial list is returned.
    auto ref = read_ref(item);
    if (!ref) return fail(std::move(ref.error()));
    refs.push_back(std::move(*ref));
  }
  return refs;
}

Result<KeepassAuthOutcome> keepass_authenticate(const std::optional<SecretString>& existing,
                                                const keepasshttp::Endpoint& endpoint) {
  const std::string_view given = existing ? trim_white_space(existing->view()) : std::string_view();
  // A credential of nothing but white space trims to empty and so pairs anew, like an absent one.
  if (!given.empty()) {
    auto session = KeepassHttpSession::from_credential_string(given);
    if (!session) return fail(std::move(session.error()));
    if (auto tested = keepasshttp::test_associate(*session, endpoint); !tested) return fail(std::move(tested.error()));
    return KeepassAuthOutcome{SecretString(given), false};
  }
  auto session = keepasshttp::associate(endpoint);
  if (!session) return fail(std::move(session.error()));
  return KeepassAuthOutcome{session->credential_string(), true};
}

Result<std::vector<ResolvedSecret>> resolve_secrets(const SecretString& credential, const std::vector<SecretRef>& refs,
                                                    const keepasshttp::Endpoint& endpoint) {
  auto session = parse_credential(credential);
  if (!session) return fail(std::move(session.error()));

  // One lookup per distinct entry text for this call only.
  std::map<std::string, Result<std::vector<SecretEntry>>, std::less<>> lookups;
  std::vector<ResolvedSecret> results;
  results.reserve(refs.size());
  for (const SecretRef& ref : refs) {
    auto found = lookups.find(ref.entry);
    if (found == lookups.end()) {
      // Failures are stored as well, so an entry that cannot be fetched is asked for once and its
      // error repeats for each reference to it. With references A/login, B/login and A/password
      // there are two lookups, and the third result reuses the first.
      found = lookups.emplace(ref.entry, keepasshttp::get_logins(*session, ref.entry, endpoint)).first;
    }
    ResolvedSecret result{ref.entry, ref.field, std::nullopt, std::nullopt};
    if (!found->second) {
      result.error = found->second.error();
    } else if (const SecretString* value = find_value(*found->second, ref.field)) {
      // Copied, because `value` points into the lookup map, which ends with this call.
      result.value = *value;
    } else {
      result.error = not_found_text(ref.field, ref.entry);
    }
    results.push_back(std::move(result));
  }
  return results;
}

Result<bool> validate_secret(const SecretString& credential, std::string_view entry, std::string_view field,
                             const keepasshttp::Endpoint& endpoint) {
  auto session = parse_credential(credential);
  if (!session) return fail(std::move(session.error()));
  auto entries = keepasshttp::get_logins(*session, entry, endpoint);
  if (!entries) return fail(std::move(entries.error()));
  // A missing field is a false answer, not an error; a field that is found with an empty value
  // still counts as true.
  return find_value(*entries, field) != nullptr;
}

keepasshttp::Endpoint command_endpoint() {
  keepasshttp::Endpoint endpoint = keepasshttp::kServer;
  // Loaded once into `port`, so that a change from another thread between the test and the use
  // cannot put 0 into the endpoint.
  if (std::uint16_t port = test_server_port.load(); port != 0) endpoint.port = port;
  return endpoint;
}

void use_test_server_port(std::uint16_t port) { test_server_port.store(port); }

std::string to_json_text(const KeepassAuthOutcome& outcome) {
  strict_json::ObjectWriter out(outcome.credential.size() + 64);
  out.text("credential", outcome.credential.view()).boolean("freshlyPaired", outcome.freshly_paired);
  return out.finish();
}

std::string to_json_text(const std::vector<ResolvedSecret>& results) {
  std::string out = "[";
  for (const ResolvedSecret& r : results) {
    // Text longer than the opening bracket means an item is already there, so n items get n - 1
    // commas and an empty list gives [].
    if (out.size() > 1) out.push_back(',');
    strict_json::ObjectWriter item;
    item.text("entry", r.entry).text("field", r.field);
    if (r.value) {
      item.text("value", r.value->view()).null("error");
    } else {
      // A result with neither value nor error gets an empty error text, which keeps `error` a text
      // whenever `value` is null.
      item.null("value").text("error", r.error.value_or(std::string()));
    }
    out += item.finish();
  }
  out.push_back(']');
  return out;
}

}  // namespace korvalune::secrets
