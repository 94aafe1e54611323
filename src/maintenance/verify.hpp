// The vault check: a read-only pass over every item that reports what cannot be opened, decoded or trusted.
//
// Items are visited kind by kind (note, snapshot, blob, tag, template), each kind in the store's order. An item gets
// at most one metadata finding and at most one body finding:
//   "meta-unreadable"   sealed metadata that cannot be opened (no key, no nonce, or the opening error); the body of
//                       such an item is not examined
//   "meta-malformed"    metadata that is not a valid record of the item's kind (the reader's error text)
//   "body-missing"      a note, snapshot or blob without body: "a {kind} must have a body"
//   "body-unreadable"   a body that cannot be read or opened
//   "body-not-text"     a note or snapshot body that is not UTF-8: "the body is not valid UTF-8"
//   "blob-id-mismatch"  a blob whose bytes do not hash to its id: "the stored bytes do not hash to this blob's id"
// Report (JSON keys in this order): {"checked","notes","snapshots","blobs","tags","templates","problems":[{"item",
// "kind","problem","detail"}]}. Only a failure to list a kind's items fails the check.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::maintenance {

struct VaultProblem {
  std::string item;     // hex id
  std::string kind;     // "note", "snapshot", "blob", "tag", "template"
  std::string problem;  // one of the codes above
  std::string detail;
  bool operator==(const VaultProblem&) const = default;
};

struct VaultReport {
  std::uint64_t checked = 0;
  std::uint64_t notes = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t blobs = 0;
  std::uint64_t tags = 0;
  std::uint64_t templates = 0;
  std::vector<VaultProblem> problems;
};

void to_json(nlohmann::ordered_json& out, const VaultProblem& problem);
void to_json(nlohmann::ordered_json& out, const VaultReport& report);

// Checks every item of the open vault; changes nothing.
[[nodiscard]] Result<VaultReport> verify_vault(vault::Vault& vault);

}  // namespace korvalune::maintenance
