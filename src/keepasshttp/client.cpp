/*
 * Pairs with a KeePassHTTP server, tests a pairing and fetches logins, with one POST and one JSON
 * reply per call. Each exchange draws a nonce, builds its body with the matching request function
 * and hands it to exchange(), which posts it and parses the answer into a Reply. Success is looked
 * at first; then check_reply() must accept the Nonce and Verifier before an Id or any entry is
 * returned. Texts stay sealed in the Raw types until open_entry() decrypts them into secret types.
 * Faults travel upwards as Result or Status texts, and no state is kept between calls.
 */
#include "keepasshttp/client.hpp"

#include <fmt/format.h>

#include <optional>

#include "strict_json.hpp"
#include "utf8.hpp"

namespace korvalune::keepasshttp {

namespace {

constexpr std::size_t kBodyExcerpt = 200;  // characters of a reply body that an error text quotes

using strict_json::Field;
using strict_json::Value;

struct RawField {
  std::string key;
  std::string value;
};

// Texts exactly as the reply carried them, still base64 ciphertext; open_entry() is where they
// become readable.
struct RawEntry {
  std::string name;
  std::string login;
  std::string password;
  std::vector<RawField> string_fields;
};

// A reply as read; which keys a reply may carry depends on the request.
struct Reply {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> id;
  std::optional<std::string> nonce;
  std::optional<std::string> verifier;
  // Empty when the reply had no Entries key, a null or an empty list; the three cases are not told
  // apart.
  std::vector<RawEntry> entries;
};

enum class Kind { kAssociate, kTestAssociate, kGetLogins };

// Keys by reply kind; the handler below goes by key, so the order only fixes which missing key is named first.
constexpr Field kAssociateFields[] = {{"Success", true}, {"Error"}, {"Id"}, {"Nonce"}, {"Verifier"}};
constexpr Field kTestAssociateFields[] = {{"Success", true}, {"Error"}, {"Nonce"}, {"Verifier"}};
constexpr Field kGetLoginsFields[] = {{"Success", true}, {"Error"}, {"Nonce"}, {"Verifier"}, {"Entries"}};
// Order matters here, unlike in the reply tables: read_entries() assigns by index, so moving a row
// means changing its switch as well.
constexpr Field kEntryFields[] = {{"Name", true}, {"Login", true}, {"Password", true}, {"StringFields"}};
// Also read by index: 0 is Key and 1 is Value.
constexpr Field kStringFieldFields[] = {{"Key", true}, {"Value", true}};

// Appends to `out` as it goes, so after a failure the list may be partly filled; the callers then
// drop the whole reply.
Status read_string_fields(const Value& list, std::vector<RawField>& out) {
  for (const Value& item : list.array()) {
    RawField field;
    auto seen = strict_json::read_fields(
        item, "struct RawStringField", kStringFieldFields, [&](std::size_t i, const Value& x) -> Status {
          return strict_json::assign(i == 0 ? field.key : field.value, strict_json::get_string(x));
        });
    if (!seen) return fail(std::move(seen.error()));
    out.push_back(std::move(field));
  }
  return {};
}

// A list, or null for none; anything else is a wrong type (the caller adds the position).
Result<const Value*> optional_list(const Value& x) {
  if (x.is_null()) return nullptr;
  if (x.type() != strict_json::Type::Array) return fail(strict_json::invalid_type(x, "a sequence"));
  // Points into the parsed document, so it may be followed only while that document is alive.
  return &x;
}

Status read_entries(const Value& list, std::vector<RawEntry>& out) {
  for (const Value& item : list.array()) {
    RawEntry entry;
    // Reset for each item, so an entry without StringFields ends up with none instead of reusing
    // the previous entry's list.
    const Value* fields = nullptr;
    auto seen =
        strict_json::read_fields(item, "struct RawEntry", kEntryFields, [&](std::size_t i, const Value& x) -> Status {
          switch (i) {
            case 0:
              return strict_json::assign(entry.name, strict_json::get_string(x));
            case 1:
              return strict_json::assign(entry.login, strict_json::get_string(x));
            case 2:
              return strict_json::assign(entry.password, strict_json::get_string(x));
            // Index 3, StringFields: the handler only notes where the list is, and it is read once
            // the entry's own keys have passed.
            default:
              return strict_json::assign(fields, optional_list(x));
          }
        });
    if (!seen) return fail(std::move(seen.error()));
    if (fields != nullptr) {
      if (auto read = read_string_fields(*fields, entry.string_fields); !read) return read;
    }
    out.push_back(std::move(entry));
  }
  return {};
}

// Parses the body and picks the key table for the request kind. `root` owns the values that
// `entries` points to, so the nested list has to be read before this function returns.
Result<Reply> read_reply(std::string_view body, Kind kind) {
  auto root = strict_json::parse(body);
  if (!root) return fail(std::move(root.error()));
  std::span<const Field> fields = kind == Kind::kAssociate       ? std::span<const Field>(kAssociateFields)
                                  : kind == Kind::kTestAssociate ? std::span<const Field>(kTestAssociateFields)
                                                                 : std::span<const Field>(kGetLoginsFields);
  Reply reply;
  const Value* entries = nullptr;
  auto seen = strict_json::read_fields(*root, "struct Response", fields, [&](std::size_t i, const Value& x) -> Status {
    // The same key sits at different positions: Nonce is index 3 in the associate table but index
    // 2 in the other two. Comparing names keeps one handler right for all three.
    const std::string_view key = fields[i].key;
    if (key == "Success") return strict_json::assign(reply.success, strict_json::get_bool(x));
    if (key == "Error") return strict_json::assign(reply.error, strict_json::get_optional_string(x));
    if (key == "Id") return strict_json::assign(reply.id, strict_json::get_optional_string(x));
    if (key == "Nonce") return strict_json::assign(reply.nonce, strict_json::get_optional_string(x));
    if (key == "Verifier") return strict_json::assign(reply.verifier, strict_json::get_optional_string(x));
    // Entries is the one key left, so a key added to a reply table needs its own branch above this
    // line.
    return strict_json::assign(entries, optional_list(x));
  });
  if (!seen) return fail(std::move(seen.error()));
  if (entries != nullptr) {
    if (auto read = read_entries(*entries, reply.entries); !read) return fail(std::move(read.error()));
  }
  return reply;
}

// The start of a reply body as an error text quotes it: at most kBodyExcerpt characters, control characters
// escaped, and "…" when there was more.
std::string body_excerpt(std::string_view body) {
  const std::string_view start = utf8::first_scalars(body, kBodyExcerpt);
  std::string excerpt = utf8::escape_controls(start);
  // Compares lengths before escaping, because escaping can make the excerpt longer than the text
  // it stands for.
  if (start.size() < body.size()) excerpt += "\u2026";
  return excerpt;
}

// Sends one request and reads its reply record.
Result<Reply> exchange(const Endpoint& endpoint, std::string_view request, Kind kind) {
  // Transport errors pass through unchanged; the longer text below is for a body that arrived but
  // could not be read as a reply.
  auto http = post_json(endpoint, request);
  if (!http) return fail(std::move(http.error()));
  auto reply = read_reply(http->body, kind);
  if (!reply) {
    // The HTTP status appears only in this text. A well-formed reply is accepted whatever its
    // status, so an error status with valid JSON is still judged by its Success value.
    return fail(fmt::format("Unexpected response (status {}): {}\nBody: {}", status_text(http->status), reply.error(),
                            body_excerpt(http->body)));
  }
  return reply;
}

// The reply proves the key: its Verifier, opened with the key and the reply's nonce, is the reply's Nonce text. A
// reply that only repeats the request's own Nonce (and so its Verifier) proves nothing: a server answers with a
// fresh nonce.
Status check_reply(const Reply& reply, std::span<const std::uint8_t> key, std::string_view request_nonce) {
  // One text for each refusal, so the caller does not learn which step failed.
  auto refused = [] { return fail(std::string(kReplyNotVerified)); };
  if (!reply.nonce || !reply.verifier || *reply.nonce == request_nonce) return refused();
  auto nonce = decode_b64(*reply.nonce);
  // The length is checked before decryption so that a wrong-sized nonce ends in the common
  // refusal.
  if (!nonce || nonce->size() != kNonceSize) return refused();
  auto opened = aes_decrypt_b64(*reply.verifier, key, nonce->span());
  // Compares with the base64 text, not the 16 decoded bytes, because the Verifier seals the text.
  // A failed decryption, as a wrong key usually causes, is refused in the same way.
  if (!opened || opened->view() != *reply.nonce) return refused();
  return {};
}

Result<SecretBuffer> fresh_nonce() { return random_bytes(kNonceSize); }

// A view, not a copy: `bytes` must outlive it and hold at least kNonceSize bytes, which
// fresh_nonce() provides.
Nonce as_nonce(const SecretBuffer& bytes) { return Nonce(bytes.data(), kNonceSize); }

// The request's Nonce text.
std::string nonce_text(const SecretBuffer& bytes) { return encode_b64(bytes.span()); }

// Decrypts every text of one entry under the same key and IV. The first text that does not open
// fails the whole entry, so a caller never gets one with gaps.
Result<SecretEntry> open_entry(const RawEntry& raw, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> iv) {
  SecretEntry entry;
  // Pairs of pointers, so that assigning through `target` writes into `entry` itself and not into
  // a copy.
  for (auto [sealed, target] : {std::pair{&raw.name, &entry.name}, std::pair{&raw.login, &entry.login},
                                std::pair{&raw.password, &entry.password}}) {
    auto text = aes_decrypt_b64(*sealed, key, iv);
    if (!text) return fail(std::move(text.error()));
    *target = std::move(*text);
  }
  for (const RawField& raw_field : raw.string_fields) {
    auto field_key = aes_decrypt_b64(raw_field.key, key, iv);
    if (!field_key) return fail(std::move(field_key.error()));
    auto value = aes_decrypt_b64(raw_field.value, key, iv);
    if (!value) return fail(std::move(value.error()));
    entry.string_fields.push_back(SecretField{std::move(*field_key), std::move(*value)});
  }
  return entry;
}

}  // namespace

Result<KeepassHttpSession> KeepassHttpSession::from_credential_string(std::string_view text) {
  auto malformed = [] { return fail(std::string(kMalformedCredential)); };
  const std::size_t colon = text.find(':');
  // Refuses a text with no colon and one that starts with a colon, which would give an empty Id.
  if (colon == std::string_view::npos || colon == 0) return malformed();
  // Everything after the first colon must decode. A second colon is not a base64 symbol, so it
  // makes the credential malformed.
  auto key = decode_b64(text.substr(colon + 1));
  if (!key || key->size() != kKeySize) return malformed();
  return KeepassHttpSession{std::string(text.substr(0, colon)), std::move(*key)};
}

SecretString KeepassHttpSession::credential_string() const {
  std::string key_text = encode_b64(key.span());
  SecretString key_secret = SecretString::take(key_text);
  std::string text;
  // Reserves the exact final length so that no append reallocates and leaves a copy of the key
  // behind. With a 5-character Id that is 5 + 1 + 44 = 50.
  text.reserve(id.size() + 1 + key_secret.size());
  text.append(id).append(":").append(key_secret.view());
  return SecretString::take(text);
}

// The one request that carries the key itself, which is why the body is returned as a
// SecretString. The Verifier is made with that same new key.
Result<SecretString> associate_request(std::span<const std::uint8_t> new_key, Nonce nonce) {
  auto nv = nonce_and_verifier(nonce, new_key);
  if (!nv) return fail(std::move(nv.error()));
  std::string key_text = encode_b64(new_key);
  SecretString key_secret = SecretString::take(key_text);
  // Reserved up front so that the key is never left behind in a reallocated buffer.
  strict_json::ObjectWriter out(256);
  // The order of these calls is the key order on the wire. With 44, 24 and 44 characters of base64
  // the body comes to 173 before any escaping, within the 256 reserved.
  out.text("RequestType", "associate").text("Key", key_secret.view()).text("Nonce", nv->nonce_text);
  out.text("Verifier", nv->verifier);
  std::string body = out.finish();
  return SecretString::take(body);
}

// Names the pairing by its Id and shows knowledge of the key through the Verifier; the key itself
// is not written.
Result<std::string> test_associate_request(const KeepassHttpSession& session, Nonce nonce) {
  auto nv = nonce_and_verifier(nonce, session.key.span());
  if (!nv) return fail(std::move(nv.error()));
  strict_json::ObjectWriter out;
  out.text("RequestType", "test-associate").text("Id", session.id).text("Nonce", nv->nonce_text);
  out.text("Verifier", nv->verifier);
  return out.finish();
}

Result<std::string> get_logins_request(const KeepassHttpSession& session, std::string_view entry_ref, Nonce nonce) {
  auto nv = nonce_and_verifier(nonce, session.key.span());
  if (!nv) return fail(std::move(nv.error()));
  // Sealed with the request's own nonce as IV, the same one that goes out as Nonce, so the server
  // can open it.
  auto url = aes_encrypt_b64(std::span(reinterpret_cast<const std::uint8_t*>(entry_ref.data()), entry_ref.size()),
                             session.key.span(), nonce);
  if (!url) return fail(std::move(url.error()));
  // The sealed reference is written twice, hence twice its size on top of the allowance for the
  // other keys.
  strict_json::ObjectWriter out(256 + url->size() * 2);
  out.text("RequestType", "get-logins").text("SortSelection", "true").text("TriggerUnlock", "true");
  out.text("Id", session.id).text("Nonce", nv->nonce_text).text("Verifier", nv->verifier);
  out.text("Url", *url).text("SubmitUrl", *url);
  return out.finish();
}

// The new key lives only in this call until the reply has proved it; on any failure it is dropped
// and no session results.
Result<KeepassHttpSession> associate(const Endpoint& endpoint) {
  auto key = random_bytes(kKeySize);
  if (!key) return fail(std::move(key.error()));
  auto nonce = fresh_nonce();
  if (!nonce) return fail(std::move(nonce.error()));
  auto request = associate_request(key->span(), as_nonce(*nonce));
  if (!request) return fail(std::move(request.error()));
  auto reply = exchange(endpoint, request->view(), Kind::kAssociate);
  if (!reply) return fail(std::move(reply.error()));
  if (!reply->success) return fail(reply->error.value_or(std::string(kPairingDeclined)));
  // Tested before the proof, so a successful reply without an Id gets its own text even if its
  // Verifier is also bad.
  if (!reply->id) return fail(std::string(kNoIdAfterAssociate));
  if (auto checked = check_reply(*reply, key->span(), nonce_text(*nonce)); !checked) {
    return fail(std::move(checked.error()));
  }
  return KeepassHttpSession{std::move(*reply->id), std::move(*key)};
}

Status test_associate(const KeepassHttpSession& session, const Endpoint& endpoint) {
  auto nonce = fresh_nonce();
  if (!nonce) return fail(std::move(nonce.error()));
  auto request = test_associate_request(session, as_nonce(*nonce));
  if (!request) return fail(std::move(request.error()));
  auto reply = exchange(endpoint, *request, Kind::kTestAssociate);
  if (!reply) return fail(std::move(reply.error()));
  // A refusal needs no Verifier: the server's Error text is used if it sent one, otherwise the
  // fixed text.
  if (!reply->success) return fail(reply->error.value_or(std::string(kCredentialRejected)));
  return check_reply(*reply, session.key.span(), nonce_text(*nonce));
}

Result<std::vector<SecretEntry>> get_logins(const KeepassHttpSession& session, std::string_view entry_ref,
                                            const Endpoint& endpoint) {
  auto nonce = fresh_nonce();
  if (!nonce) return fail(std::move(nonce.error()));
  auto request = get_logins_request(session, entry_ref, as_nonce(*nonce));
  if (!request) return fail(std::move(request.error()));
  auto reply = exchange(endpoint, *request, Kind::kGetLogins);
  if (!reply) return fail(std::move(reply.error()));
  if (!reply->success) return fail(reply->error.value_or(std::string(kGetLoginsFailed)));
  // check_reply() would refuse this too, but with the general text; testing here first keeps the
  // more precise one.
  if (!reply->nonce) return fail(std::string(kNoNonceToDecrypt));
  // The reply's sealed texts open with the reply's own nonce, not the request's.
  auto reply_nonce = decode_b64(*reply->nonce);
  if (!reply_nonce) return fail(std::move(reply_nonce.error()));
  // Also establishes that the reply nonce is 16 bytes long, which the decryption below needs for
  // its IV.
  if (auto checked = check_reply(*reply, session.key.span(), nonce_text(*nonce)); !checked) {
    return fail(std::move(checked.error()));
  }

  std::vector<SecretEntry> entries;
  entries.reserve(reply->entries.size());
  for (const RawEntry& raw : reply->entries) {
    auto entry = open_entry(raw, session.key.span(), reply_nonce->span());
    // One entry that cannot be opened fails the whole fetch, and the entries already decrypted are
    // discarded. A proven reply with no entries is a success with an empty list.
    if (!entry) return fail(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace korvalune::keepasshttp
