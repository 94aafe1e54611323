/*
 * Checks the JSON form of the stored sync records in both directions. The write tests compare the
 * output of to_json with complete literals, then read the same bytes back and compare the records,
 * so field order, nulls and escapes are fixed as well as values. The read tests cover defaults,
 * unknown keys and other versions, and use tables of BadCase for the exact error text with its
 * line and column. Input reaches the readers through bytes_of(), and written() turns a record into
 * text.
 */
#include "sync/records/state_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvalune::sync::state {
namespace {

using ::testing::HasSubstr;

// Returns a view, not a copy, so the text must outlive the span. A temporary string works as long
// as the read finishes within the same expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A failed write is recorded without ending the test, as ASSERT cannot be used in a function that
// returns a value; the empty string then fails the caller's comparison too.
template <class T>
std::string written(const T& record) {
  auto json = to_json(record);
  EXPECT_TRUE(json) << json.error();
  return json ? text_of(*json) : std::string();
}

// Gives sixteen consecutive bytes. The cast would wrap past 255, so 240 is the highest start that
// does not: it yields 240 to 255.
DeviceId counting_id(std::uint8_t from) {
  DeviceId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(from + i);
  return id;
}

constexpr std::string_view kFreshPeer =
    R"({"v":1,"name":"Laptop","static_key":"00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff",)"
    R"("paired_at":"2024-03-05T14:07:09Z","last_reconciled":null,"ack_watermark":0,"applied_watermark":0,)"
    R"("applied_snapshot_seq":0,"last_address":null,"last_port":null})";

// Sixteen repeats of 00ff give the 64 hex digits in kFreshPeer. Fields not set here rely on their
// defaults, which must match its version 1, zeros and nulls.
PeerRecord fresh_peer() {
  PeerRecord record;
  record.name = "Laptop";
  for (int i = 0; i < 16; ++i) record.static_key += "00ff";
  record.paired_at = "2024-03-05T14:07:09Z";
  return record;
}

// ----- Writing -----

TEST(SyncRecordsWrite, FreshPeerRecordIsCompactWithNulls) {
  EXPECT_EQ(written(fresh_peer()), kFreshPeer);
  auto back = read_peer_record(bytes_of(kFreshPeer));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, fresh_peer());
}

TEST(SyncRecordsWrite, FullPeerRecordRoundTripsByteForByte) {
  PeerRecord record = fresh_peer();
  record.last_reconciled = "2024-03-06T08:00:00Z";
  // The largest u64, and below it a number above 2^53 that ends in 1: passing either through a
  // double would change its digits.
  record.ack_watermark = 18446744073709551615ull;
  record.applied_watermark = 1709647629000000001ull;
  record.applied_snapshot_seq = 42;
  record.last_address = "fe80::1";
  record.last_port = 65535;
  const std::string json = written(record);
  EXPECT_EQ(json,
            R"({"v":1,"name":"Laptop","static_key":"00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff",)"
            R"("paired_at":"2024-03-05T14:07:09Z","last_reconciled":"2024-03-06T08:00:00Z",)"
            R"("ack_watermark":18446744073709551615,"applied_watermark":1709647629000000001,)"
            R"("applied_snapshot_seq":42,"last_address":"fe80::1","last_port":65535})");
  auto back = read_peer_record(bytes_of(json));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
  EXPECT_EQ(written(*back), json);
}

TEST(SyncRecordsWrite, IdentityRecordWritesBytesAsNumbers) {
  IdentityRecord record{1, Bytes{0, 1, 255}, std::nullopt, "2024-03-05T14:07:09Z"};
  EXPECT_EQ(written(record), R"({"v":1,"public_key":[0,1,255],"predecessor":null,"created":"2024-03-05T14:07:09Z"})");
  record.predecessor = counting_id(240);
  const std::string json = written(record);
  EXPECT_EQ(json,
            R"({"v":1,"public_key":[0,1,255],"predecessor":[240,241,242,243,244,245,246,247,248,249,250,251,252,253,)"
            R"(254,255],"created":"2024-03-05T14:07:09Z"})");
  auto back = read_identity_record(bytes_of(json));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
}

TEST(SyncRecordsWrite, BaseRecordEscapesOnlyWhatJsonNeeds) {
  BaseRecord record{1, "Caf\xc3\xa9 \"plan\"", "line 1\nline\t2\\ \x01 / \xf0\x9f\x93\x9d"};
  const std::string json = written(record);
  EXPECT_EQ(json, "{\"v\":1,\"title\":\"Caf\xc3\xa9 \\\"plan\\\"\",\"content\":\"line 1\\nline\\t2\\\\ \\u0001 / "
                  "\xf0\x9f\x93\x9d\"}");
  auto back = read_base_record(bytes_of(json));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
}

TEST(SyncRecordsWrite, DeviceIdentityRoundTrips) {
  DeviceIdentity identity{1, counting_id(0), "Desk", Bytes{9, 8}, std::nullopt, std::nullopt};
  const std::string json = written(identity);
  EXPECT_EQ(json,
            R"({"v":1,"device_id":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"name":"Desk","static_key":[9,8],)"
            R"("predecessor":null,"sync_port":null})");
  EXPECT_EQ(read_device_identity(bytes_of(json)).value(), identity);
  // Leaving out predecessor and sync_port must read the same as the explicit nulls above.
  auto without_optionals =
      read_device_identity(bytes_of(R"({"v":1,"device_id":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"name":"Desk",)"
                                    R"("static_key":[9,8]})"));
  ASSERT_TRUE(without_optionals) << without_optionals.error();
  EXPECT_EQ(*without_optionals, identity);
  identity.predecessor = counting_id(1);
  identity.sync_port = 51413;
  EXPECT_EQ(read_device_identity(bytes_of(written(identity))).value(), identity);
}

// ----- Reading -----

TEST(SyncRecordsRead, MissingWatermarksReadAsZeroAndOptionalsAsNone) {
  // The keys come in another order than the writer's, with v last, so reading must go by name.
  auto record = read_peer_record(bytes_of(R"({"name":"A","static_key":"00","paired_at":"t","v":1})"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->ack_watermark, 0u);
  EXPECT_EQ(record->applied_watermark, 0u);
  EXPECT_EQ(record->applied_snapshot_seq, 0u);
  EXPECT_FALSE(record->last_reconciled || record->last_address || record->last_port);
}

TEST(SyncRecordsRead, OtherVersionsAndUnknownKeysRead) {
  // Unknown values have to be skipped whole, here a nested array and object and a number with an
  // exponent. Version 2 is kept as read, so a caller that cares about the version has to check it.
  auto record = read_base_record(
      bytes_of(" \n{\"extra\":{\"deep\":[1,{\"x\":null}]},\"v\":2,\"content\":\"c\",\"title\":\"t\",\"more\":-1.5e3}\t"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(*record, (BaseRecord{2, "t", "c"}));
}

TEST(SyncRecordsRead, IdentityWithoutPredecessorHasNone) {
  for (std::string_view json : {R"({"v":1,"public_key":[1,2],"created":"t"})",
                                R"({"v":1,"public_key":[1,2],"predecessor":null,"created":"t"})"}) {
    SCOPED_TRACE(json);
    auto record = read_identity_record(bytes_of(json));
    ASSERT_TRUE(record) << record.error();
    EXPECT_FALSE(record->predecessor.has_value());
    EXPECT_EQ(record->public_key, (Bytes{1, 2}));
  }
}

struct BadCase {
  std::string_view json;
  std::string_view error;
};

TEST(SyncRecordsRead, PeerRecordFaultsAreRefused) {
  // Columns count from 1 and mark where the fault shows. A missing field is reported at the
  // closing brace, column 36 in the first case; a duplicate at the end of its second key, column
  // 24; a wrong value at its last character, such as column 70 for the -1.
  for (const auto& c : std::initializer_list<BadCase>{
           {R"({"v":1,"name":"A","static_key":"00"})", "missing field `paired_at` at line 1 column 36"},
           {R"({"v":1,"name":"A","name":"B","static_key":"00","paired_at":"t"})",
            "duplicate field `name` at line 1 column 24"},
           {R"({"v":1,"name":"A","static_key":"00","paired_at":null})",
            "invalid type: null, expected a string at line 1 column 52"},
           {R"({"v":1,"name":"A","static_key":"00","paired_at":"t","ack_watermark":-1})",
            "invalid value: integer, expected u64 at line 1 column 70"},
           {R"({"v":1,"name":"A","static_key":"00","paired_at":"t","ack_watermark":1.5})",
            "invalid type: floating point, expected u64 at line 1 column 71"},
           {R"({"v":1,"name":"A","static_key":"00","paired_at":"t","last_port":65536})",
            "invalid value: integer, expected u16 at line 1 column 69"},
           {R"({"v":1,"name":7,"static_key":"00","paired_at":"t"})",
            "invalid type: integer, expected a string at line 1 column 15"},
           {R"({"v":-1,"name":"A","static_key":"00","paired_at":"t"})",
            "invalid value: integer, expected u32 at line 1 column 7"},
           {R"({"v":4294967296,"name":"A","static_key":"00","paired_at":"t"})",
            "invalid value: integer, expected u32 at line 1 column 15"},
           {R"({"v":1,"name":"A","static_key":"00","paired_at":"t"} x)", "trailing characters at line 1 column 54"},
           {R"([1])", "invalid type: sequence, expected struct PeerRecord at line 1 column 3"},
           {"", "EOF while parsing a value at line 1 column 0"},
       }) {
    SCOPED_TRACE(c.json);
    auto record = read_peer_record(bytes_of(c.json));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), c.error);
  }
}

TEST(SyncRecordsRead, ByteArraysAreChecked) {
  // The list lengths 15 and 17 sit on both sides of the required 16, and both are reported at the
  // closing bracket, columns 74 and 80. A bad element is reported one past its digits: 256 ends at
  // column 24 and the error names 25.
  for (const auto& c : std::initializer_list<BadCase>{
           {R"({"v":1,"public_key":[1],"predecessor":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],"created":"t"})",
            "invalid length 15, expected an array of length 16 at line 1 column 74"},
           {R"({"v":1,"public_key":[1],"predecessor":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"created":"t"})",
            "invalid length 17, expected an array of length 16 at line 1 column 80"},
           {R"({"v":1,"public_key":[1],"predecessor":"x","created":"t"})",
            "invalid type: string, expected an array of length 16 at line 1 column 41"},
           {R"({"v":1,"public_key":[256],"created":"t"})", "invalid value: integer, expected u8 at line 1 column 25"},
           {R"({"v":1,"public_key":[-1],"created":"t"})", "invalid value: integer, expected u8 at line 1 column 24"},
           {R"({"v":1,"public_key":"00","created":"t"})",
            "invalid type: string, expected a sequence at line 1 column 24"},
           {R"({"v":1,"created":"t"})", "missing field `public_key` at line 1 column 21"},
       }) {
    SCOPED_TRACE(c.json);
    auto record = read_identity_record(bytes_of(c.json));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), c.error);
  }
}

TEST(SyncRecordsRead, DescriptionsDoNotQuoteTheInput) {
  // The fault lies after both strings, so the reader has already taken in their text when it
  // builds the message. The title and content must stay out of it.
  auto record = read_base_record(bytes_of(R"({"v":1,"title":"secret title","content":"secret text" trailing})"));
  ASSERT_FALSE(record);
  EXPECT_THAT(record.error(), ::testing::Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace korvalune::sync::state
