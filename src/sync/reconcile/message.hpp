// The reconciliation messages that paired devices trade in lockstep.
//
// One compact JSON object (no white space, no final line feed): first "t", the variant's name, then "v", then every
// field of the variant in this order, an absent sync_port written as null, an empty list as []:
//   Begin  {"t":"Begin","v":1}                    Ready {"t":"Ready","v":1}
//   Offer  notes: [[id, sync hash], ...], applied_watermark: u64, applied_snapshot_seq: u64, sync_port: u16|null,
//          first_sync: true (written only when true; a missing one is false)
//   Want   ids: [id, ...]
//   Send   notes: [NoteBody], deletions: [Deletion], snapshots: [SnapshotPayload], catalogue: [CatalogueEntry],
//          more: bool
//   Fetch  blobs: [blob id, ...]
//   Blobs  blobs: [BlobPayload], more: bool
//   Ack    applied_watermark: u64, applied_snapshot_seq: u64
// v is a u32; every writer sets 1 (the version is checked after reading, by the transfer).
//
// Reading walks the text without building a tree: white space may surround the object; "t" may stand anywhere and
// selects the variant as soon as it is met (a missing, repeated, non-string or unknown "t" is refused at that point,
// with a position); every other key is held back until the object ends, then matched in the order it came: a key that
// is no field of the variant is dropped with its value, a field met twice, a value of the wrong kind or an integer
// out of range is refused (without a position), and then the first missing field in field order (a missing sync_port
// is absent, a missing catalogue empty). Bytes other than white space after the object are refused last.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.hpp"
#include "sync/reconcile/payload.hpp"

namespace korvalune::sync::reconcile {

inline constexpr std::uint32_t kProtocolVersion = 1;

struct Begin {
  std::uint32_t v = kProtocolVersion;
  friend bool operator==(const Begin&, const Begin&) = default;
};
struct Ready {
  std::uint32_t v = kProtocolVersion;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Offer {
  std::uint32_t v = kProtocolVersion;
  std::vector<std::pair<std::string, std::string>> notes;  // note id, sync hash
  std::uint64_t applied_watermark = 0;
  std::uint64_t applied_snapshot_seq = 0;
  std::optional<std::uint16_t> sync_port;
  // The sender has never completed an exchange with this device, so its notes are every note it holds, not only
  // those it changed since the two last agreed. Each side keeps its own record of the last exchange, and an exchange
  // cut off between the two records leaves one side in a first sync and the other not: this says which.
  bool first_sync = false;
  friend bool operator==(const Offer&, const Offer&) = default;
};
struct Want {
  std::uint32_t v = kProtocolVersion;
  std::vector<std::string> ids;
  friend bool operator==(const Want&, const Want&) = default;
};
struct Send {
  std::uint32_t v = kProtocolVersion;
  std::vector<NoteBody> notes;
  std::vector<Deletion> deletions;
  std::vector<SnapshotPayload> snapshots;
  std::vector<CatalogueEntry> catalogue;
  bool more = false;
  friend bool operator==(const Send&, const Send&) = default;
};
struct Fetch {
  std::uint32_t v = kProtocolVersion;
  std::vector<std::string> blobs;
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
struct Blobs {
  std::uint32_t v = kProtocolVersion;
  std::vector<BlobPayload> blobs;
  bool more = false;
  friend bool operator==(const Blobs&, const Blobs&) = default;
};
struct Ack {
  std::uint32_t v = kProtocolVersion;
  std::uint64_t applied_watermark = 0;
  std::uint64_t applied_snapshot_seq = 0;
  friend bool operator==(const Ack&, const Ack&) = default;
};

using Message = std::variant<Begin, Ready, Offer, Want, Send, Fetch, Blobs, Ack>;

// "Begin", "Ready", ...
[[nodiscard]] std::string_view kind_name(const Message& message);
[[nodiscard]] std::uint32_t version_of(const Message& message);

// The compact JSON text.
[[nodiscard]] std::string write_message(const Message& message);
// Reads one message; the error names the fault (with a position for syntax, nesting and tag faults).
[[nodiscard]] Result<Message> read_message(std::string_view text);
[[nodiscard]] Result<Message> read_message(std::span<const std::uint8_t> bytes);

// One line for errors and logs: the kind, the integers and the counts of the lists, never texts a note holds
// ("Offer { v: 1, notes: 2 items, applied_watermark: 0, applied_snapshot_seq: 0, sync_port: absent }").
[[nodiscard]] std::string debug_text(const Message& message);

}  // namespace korvalune::sync::reconcile
