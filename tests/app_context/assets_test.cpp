/*
 * Checks how requests are answered from a table of Brotli-compressed assets, and what the
 * application context contains. The fixture compresses a few small bodies, sorts their entries by
 * key and builds a table, which the tests query through resolve_request for key, body, MIME type
 * and policy. Tests of damaged or incomplete data build tables of their own. The last two tests
 * need no fixture: one covers key and percent decoding, the other the context built from an empty
 * table.
 */
#include "app_context/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app_context/config.hpp"

namespace korvalune::app_context {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  // Goes in as the capacity of the buffer and comes back as the encoded length, to which the
  // buffer is then cut.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A small page: a document, a nested page, a script, a style sheet and a file with a space in its name.
class AssetTableTest : public testing::Test {
 protected:
  AssetTableTest() {
    add("/assets/app-1234abcd.js", "console.log(1);");
    add("/assets/app-1234abcd.css", "body{}");
    add("/docs/index.html", "<p>docs</p>");
    add("/help.html", "<p>help</p>");
    add("/index.html", "<p>page</p>");
    add("/my file.txt", "spaced");
    add("/\xC3\xA9t\xC3\xA9.txt", "summer");
    // Entries are built only after the last add(). A growing vector moves its elements, and a
    // short string keeps its characters inside itself, so a view of a key taken earlier could
    // dangle.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], streams_[i].data(), streams_[i].size()});
    }
    // The table is handed over in key order, not in the order of the add() calls: the script was
    // added before the style sheet but sorts after it.
    std::sort(entries_.begin(), entries_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
    table_ = AssetTable{entries_, hashes_, pages_};
  }

  void add(std::string key, std::string_view body) {
    keys_.push_back(std::move(key));
    streams_.push_back(compress(body));
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<AssetEntry> entries_;
  // These two hashes are expected on every .html answer; the one in pages_ is expected for
  // /help.html alone, after them.
  std::vector<std::string_view> hashes_{"'sha256-AAAA'", "'sha256-BBBB'"};
  std::vector<PageHash> pages_{{"/help.html", "'sha256-CCCC'"}};
  AssetTable table_;
};

TEST_F(AssetTableTest, ResolvesThroughTheFallbackChain) {
  struct Case {
    const char* request;
    const char* key;
    const char* body;
  };
  // The rows walk the fallbacks in turn. "/docs" is no key and there is no "/docs.html", so
  // "/docs/index.html" answers; "/no/such/thing" matches nothing and gets the page document.
  // Escapes are decoded before the lookup, so "/my%20file.txt" finds the key with a real space.
  for (const auto& c : std::initializer_list<Case>{
           {"/", "/index.html", "<p>page</p>"},
           {"", "/index.html", "<p>page</p>"},
           {"/index.html", "/index.html", "<p>page</p>"},
           {"index.html", "/index.html", "<p>page</p>"},
           {"/help", "/help.html", "<p>help</p>"},
           {"/help/", "/help.html", "<p>help</p>"},
           {"/docs", "/docs/index.html", "<p>docs</p>"},
           {"/docs/", "/docs/index.html", "<p>docs</p>"},
           {"/no/such/thing", "/index.html", "<p>page</p>"},
           {"/assets/app-1234abcd.js", "/assets/app-1234abcd.js", "console.log(1);"},
           {"/my%20file.txt", "/my file.txt", "spaced"},
           {"/%C3%A9t%C3%A9.txt", "/\xC3\xA9t\xC3\xA9.txt", "summer"},
           {"/%2e%2e/index.html", "/index.html", "<p>page</p>"},
       }) {
    SCOPED_TRACE(c.request);
    auto answer = resolve_request(table_, c.request, "default-src 'self'; script-src 'self'");
    // The lines below dereference the answer, so an absent one has to end the test here.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(text_of(answer->body), c.body);
  }
}

// Hashes go at the end of script-src, after 'unsafe-eval' and before the semicolon; the directives
// around it stay as they were.
TEST_F(AssetTableTest, PolicyOnlyOnHtmlAnswers) {
  constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'unsafe-eval'; object-src 'none'";
  auto page = resolve_request(table_, "/", kPolicy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-AAAA' 'sha256-BBBB'; object-src 'none'");

  auto help = resolve_request(table_, "/help", kPolicy);
  ASSERT_TRUE(help && help->content_security_policy);
  EXPECT_EQ(*help->content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC'; "
            "object-src 'none'");

  // A fallback to the page document is an .html answer too.
  auto fallback = resolve_request(table_, "/missing.js", kPolicy);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->key, "/index.html");
  EXPECT_TRUE(fallback->content_security_policy);

  for (const char* request : {"/assets/app-1234abcd.js", "/assets/app-1234abcd.css", "/my%20file.txt"}) {
    SCOPED_TRACE(request);
    auto answer = resolve_request(table_, request, kPolicy);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->content_security_policy);
  }
  // The loop above has asserted that both requests have an answer, so the results are dereferenced
  // directly.
  EXPECT_EQ(resolve_request(table_, "/assets/app-1234abcd.js", kPolicy)->mime, "text/javascript");
  EXPECT_EQ(resolve_request(table_, "/assets/app-1234abcd.css", kPolicy)->mime, "text/css");
}

// With "/index.html" gone the last fallback has nothing to give, so an unknown path has no answer.
// "/help" still finds "/help.html" one step earlier. Filtering keeps the sorted order of the
// entries.
TEST_F(AssetTableTest, FailsOnlyWithoutAPageDocument) {
  std::vector<AssetEntry> without_index;
  for (const auto& e : entries_) {
    if (e.key != "/index.html") without_index.push_back(e);
  }
  AssetTable table{without_index, hashes_, {}};
  EXPECT_FALSE(resolve_request(table, "/nothing", ""));
  EXPECT_TRUE(resolve_request(table, "/help", ""));
}

TEST_F(AssetTableTest, DamagedStreamIsAbsent) {
  std::vector<unsigned char> junk{0xff, 0x00, 0x12, 0x34};
  // A copy, so the fixture's own stream stays whole. streams_ keeps the order of the add() calls,
  // so index 0 is the script.
  auto truncated = streams_[0];
  truncated.resize(truncated.size() / 2);
  std::vector<AssetEntry> entries{{"/index.html", junk.data(), junk.size()},
                                  {"/x.js", truncated.data(), truncated.size()}};
  AssetTable table{entries, {}, {}};
  EXPECT_FALSE(asset_get(table, "/index.html"));
  EXPECT_FALSE(asset_get(table, "/x.js"));
  // asset_get looks up the exact key without fallbacks: "/nope" is absent although this table has
  // a page document.
  EXPECT_FALSE(asset_get(table_, "/nope"));
}

TEST(AssetKey, AddsTheRootAndReplacesInvalidUtf8) {
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("/index.html"), "/index.html");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(asset_key("a\xFF"
                      "b"),
            "/a\xEF\xBF\xBD"
            "b");
  // "%41" becomes "A"; "%zz" and the cut-off "%4" are not two hex digits and stay as written.
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
  // 0xC3 announces a second byte, but 0x28 cannot be one: the first becomes U+FFFD and "("
  // survives. In the next line an unfinished three-byte sequence gives one U+FFFD for its two
  // bytes.
  EXPECT_EQ(percent_decode("%C3%28"), "\xEF\xBF\xBD(");
  EXPECT_EQ(percent_decode("%E2%82"), "\xEF\xBF\xBD");
}

TEST(ContentSecurityPolicy, ElevenDirectivesInOrder) {
  // An empty table brings no script hashes, so script-src is expected with 'self' alone. Being
  // static, the table outlives the context.
  static const AssetTable kEmpty{};
  auto context = build_context(kEmpty);
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; script-src 'self'; img-src 'self' data:; "
            "media-src 'self' blob: mediastream:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  const WindowEntry* main = find_window(context, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(main->title, "Korvalune");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 800);
  EXPECT_EQ(main->height, 600);
  EXPECT_FALSE(main->drag_drop_enabled);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 15u);
  EXPECT_EQ(context.package.version.patch, 1u);
  // Exactly three numeric parts are wanted: two parts throw, and so does a letter in the third.
  EXPECT_THROW((void)parse_version("0.15"), std::runtime_error);
  EXPECT_THROW((void)parse_version("0.15.x"), std::runtime_error);
}

}  // namespace
}  // namespace korvalune::app_context
