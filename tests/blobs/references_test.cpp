/*
 * Covers finding blob references in note text. extract_referenced_blob_ids is checked against a
 * table of texts and the set of ids each must yield, and sorted_blob_ids against repeated,
 * unordered references.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "blobs/references.hpp"
#include "notes/blob_ids.hpp"

namespace korvalune::blobs {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kOther = "00000000000000000000000000000001";

struct ScanCase {
  std::string name;
  std::string text;
  std::set<std::string> ids;
};

TEST(BlobReferenceScan, FollowsTheRunRule) {
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  // The run is the unbroken stretch of lower-case hex digits after the prefix, and it must be
  // exactly 32 long. A 33rd digit therefore voids the reference, while a following g merely ends
  // the run. In the upper-case text the run stops at A after 10 digits, so nothing is found.
  for (const auto& c : std::initializer_list<ScanCase>{
           {"markdown image", "![1.00,center](kvl-blob:" + kId + ")", {kId}},
           {"same reference twice", "kvl-blob:" + kId + " and kvl-blob:" + kId, {kId}},
           {"two references", "kvl-blob:" + kOther + "\nkvl-blob:" + kId, {kId, kOther}},
           {"upper-case digit", "kvl-blob:" + upper, {}},
           {"31 digits", "kvl-blob:" + kId.substr(1), {}},
           {"33 digits", "kvl-blob:" + kId + "0", {}},
           {"followed by g", "kvl-blob:" + kId + "g", {kId}},
           {"prefix in upper case", "KVL-BLOB:" + kId, {}},
           {"prefix written twice", "kvl-blob:kvl-blob:" + kId, {kId}},
           {"inside a code block", "```\nkvl-blob:" + kId + "\n```", {kId}},
           {"text before does not matter", "xkvl-blob:" + kId, {kId}},
           {"at the end of the text", "kvl-blob:", {}},
           {"a long run hides the id inside it", "kvl-blob:" + kId + kId, {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_referenced_blob_ids(c.text), c.ids);
  }
}

TEST(SortedBlobIds, ListsEachIdOnceInByteOrder) {
  // The text names kId first and twice; the result puts kOther first because its second character
  // 0 sorts before the 1 in kId.
  const std::string text = "kvl-blob:" + kId + " kvl-blob:" + kOther + " kvl-blob:" + kId;
  EXPECT_EQ(notes::sorted_blob_ids(text), (std::vector<std::string>{kOther, kId}));
  EXPECT_TRUE(notes::sorted_blob_ids("no images here").empty());
}

}  // namespace
}  // namespace korvalune::blobs
