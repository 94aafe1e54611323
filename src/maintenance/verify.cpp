#include "maintenance/verify.hpp"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string_view>

#include "notes/utf8.hpp"
#include "vault/crypto.hpp"
#include "vault/model.hpp"

namespace korvalune::maintenance {

namespace {

using vault::store::Kind;

constexpr std::uint8_t kMetaPart = 0;
constexpr std::uint8_t kBodyPart = 1;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Note:
      return "note";
    case Kind::Snapshot:
      return "snapshot";
    case Kind::Blob:
      return "blob";
    case Kind::Tag:
      return "tag";
    case Kind::Template:
      return "template";
  }
  return "note";
}

// The reader's error for metadata that is not a record of `kind`; absent when it reads.
std::optional<std::string> malformed(Kind kind, std::span<const std::uint8_t> json) {
  auto check = [&]<class T>() -> std::optional<std::string> {
    auto read = vault::model::from_json<T>(json);
    if (!read) return std::move(read.error());
    return std::nullopt;
  };
  switch (kind) {
    case Kind::Note:
      return check.template operator()<vault::model::NoteMeta>();
    case Kind::Snapshot:
      return check.template operator()<vault::model::SnapshotMeta>();
    case Kind::Blob:
      return check.template operator()<vault::model::BlobMeta>();
    case Kind::Tag:
      return check.template operator()<vault::model::TagMeta>();
    case Kind::Template:
      return check.template operator()<vault::model::TemplateMeta>();
  }
  return std::nullopt;
}

class Checker {
 public:
  explicit Checker(vault::Vault& vault) : vault_(vault) {}

  void check(const vault::store::ItemHeader& header) {
    const std::string id = vault::model::to_hex(header.id);
    const Kind kind = header.kind;

    auto meta = vault_.open_part(header.meta, header.meta_nonce, header.enc, header.id, kMetaPart);
    if (!meta) {
      add(id, kind, "meta-unreadable", std::move(meta.error()));
      return;
    }
    if (auto error = malformed(kind, meta->span())) add(id, kind, "meta-malformed", std::move(*error));
    meta->release();

    auto body = vault_.store().body(header.id);
    if (!body) {
      add(id, kind, "body-unreadable", std::move(body.error()));
      return;
    }
    if (!body->has_value()) {
      if (kind == Kind::Note || kind == Kind::Snapshot || kind == Kind::Blob) {
        add(id, kind, "body-missing", fmt::format("a {} must have a body", kind_name(kind)));
      }
      return;
    }
    auto plain = vault_.open_part((*body)->bytes, (*body)->nonce, (*body)->enc, header.id, kBodyPart);
    if (!plain) {
      add(id, kind, "body-unreadable", std::move(plain.error()));
      return;
    }
    if ((kind == Kind::Note || kind == Kind::Snapshot) && !notes::is_valid_utf8(plain->span())) {
      add(id, kind, "body-not-text", "the body is not valid UTF-8");
    } else if (kind == Kind::Blob && vault::crypto::blob_id(vault_.addressing_key(), plain->span()) != header.id) {
      add(id, kind, "blob-id-mismatch", "the stored bytes do not hash to this blob's id");
    }
  }

  VaultReport& report() { return report_; }

 private:
  void add(const std::string& id, Kind kind, std::string_view problem, std::string detail) {
    report_.problems.push_back(VaultProblem{id, std::string(kind_name(kind)), std::string(problem), std::move(detail)});
  }

  vault::Vault& vault_;
  VaultReport report_;
};

}  // namespace

void to_json(nlohmann::ordered_json& out, const VaultProblem& problem) {
  out = nlohmann::ordered_json::object();
  out["item"] = problem.item;
  out["kind"] = problem.kind;
  out["problem"] = problem.problem;
  out["detail"] = problem.detail;
}

void to_json(nlohmann::ordered_json& out, const VaultReport& report) {
  out = nlohmann::ordered_json::object();
  out["checked"] = report.checked;
  out["notes"] = report.notes;
  out["snapshots"] = report.snapshots;
  out["blobs"] = report.blobs;
  out["tags"] = report.tags;
  out["templates"] = report.templates;
  out["problems"] = report.problems;
}

Result<VaultReport> verify_vault(vault::Vault& vault) {
  Checker checker(vault);
  VaultReport& report = checker.report();
  const std::array<std::pair<Kind, std::uint64_t*>, 5> kinds{{{Kind::Note, &report.notes},
                                                              {Kind::Snapshot, &report.snapshots},
                                                              {Kind::Blob, &report.blobs},
                                                              {Kind::Tag, &report.tags},
                                                              {Kind::Template, &report.templates}}};
  for (const auto& [kind, count] : kinds) {
    auto headers = vault.store().headers_of_kind(kind);
    if (!headers) return fail(std::move(headers.error()));
    for (const auto& header : *headers) {
      ++report.checked;
      ++*count;
      checker.check(header);
    }
  }
  return std::move(report);
}

}  // namespace korvalune::maintenance
