/*
 * Checks that a pairing invitation survives its trip as a link, as a QR drawing and as JSON. Links
 * are written and parsed back against tables of accepted and refused forms. For the QR tests, the
 * SVG text is turned back into a grid of modules, painted into a grey image and read by zbar, so
 * the drawing is judged by an independent decoder. The offer test joins these parts and compares
 * its link, drawing and JSON with what the single functions give.
 */
#include "sync/pairing/pairing_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zbar.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "strict_json.hpp"

namespace korvalune::sync::invite {
namespace {

using namespace zbar;  // its C interface, which the C++ header puts in a namespace

using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr std::string_view kLink = "korvalune://pair?a=192.168.1.24&p=51413&c=012345";

// Values go in without any escaping: the colons of an IPv6 address and the space in "1 2" appear
// in the link as they are. The parser has to match this by not decoding anything.
TEST(PairingLink, WritesTheValuesAsTheyAre) {
  EXPECT_EQ(pairing_link("192.168.1.24", 51413, "012345"), kLink);
  EXPECT_EQ(pairing_link("fe80::1", 1, "1 2"), "korvalune://pair?a=fe80::1&p=1&c=1 2");
}

TEST(PairingLink, ReadsLinks) {
  struct Case {
    std::string_view link;
    Invite invite;
  };
  const Invite usual{"192.168.1.24", 51413, "012345"};
  // White space around the link is trimmed, including the Unicode spaces U+00A0 and U+3000. Keys
  // may come in any order, and the last of a repeated key wins, so c=999999&c=012345 gives 012345.
  // Unknown keys and empty pieces are passed over. A port may have a plus sign or leading zeros. A
  // value starts after the first equals sign, so a=a=b gives "a=b", and "%20", "+" and "#" stay
  // literal.
  for (const auto& c : std::initializer_list<Case>{
           {kLink, usual},
           {" \t\u00a0korvalune://pair?c=012345&p=51413&a=192.168.1.24\u3000\n", usual},
           {"korvalune://pair?a=192.168.1.24&p=51413&c=999999&c=012345", usual},
           {"korvalune://pair?a=192.168.1.24&x=1&p=51413&ab=9&c=012345&&", usual},
           {"korvalune://pair?&a=192.168.1.24&p&p=51413&c=012345&pp=1", usual},
           {"korvalune://pair?a=10.0.0.1&p=+80&c=1", {"10.0.0.1", 80, "1"}},
           {"korvalune://pair?a=10.0.0.1&p=0080&c=1", {"10.0.0.1", 80, "1"}},
           {"korvalune://pair?a=10.0.0.1&p=65535&c=1", {"10.0.0.1", 65535, "1"}},
           {"korvalune://pair?a=host%20&p=1&c=a+b#x=y", {"host%20", 1, "a+b#x=y"}},
           {"korvalune://pair?a=a=b&p=1&c=c", {"a=b", 1, "c"}},
       }) {
    SCOPED_TRACE(c.link);
    auto read = Invite::parse(c.link);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.invite);
  }
}

TEST(PairingLink, RefusesInTheOrderOfItsTests) {
  struct Case {
    std::string_view link;
    std::string_view error;
  };
  // The tests run in the order link prefix, address, code, port, and the first fault is the one
  // reported: "p=x" alone complains of the address, and "a=1&p=bad" of the code. The prefix is
  // case-sensitive. An empty address or code counts as missing, but an empty port is "not a
  // number" while an absent one is "no port". Ports 0 and 65536 lie just outside the accepted
  // range, and the twenty-digit one checks overflow.
  for (const auto& c : std::initializer_list<Case>{
           {"korvalune://pair", "That is not a Korvalune pairing link"},
           {"Korvalune://pair?a=1&p=1&c=1", "That is not a Korvalune pairing link"},
           {"korvalune://pair/?a=1&p=1&c=1", "That is not a Korvalune pairing link"},
           {"korvalune://PAIR?a=1&p=1&c=1", "That is not a Korvalune pairing link"},
           {"", "That is not a Korvalune pairing link"},
           {"korvalune://pair?p=1&c=1", "The link has no address"},
           {"korvalune://pair?a=&p=1&c=1", "The link has no address"},
           {"korvalune://pair?a=1&p=1", "The link has no code"},
           {"korvalune://pair?a=1&p=1&c=", "The link has no code"},
           {"korvalune://pair?a=1&c=1", "The link has no port"},
           {"korvalune://pair?p=x", "The link has no address"},
           {"korvalune://pair?a=1&p=bad", "The link has no code"},
           {"korvalune://pair?a=1&c=1&p=0", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=65536", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=+", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=-", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=-80", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=8 0", "The link's port is not a number"},
           {"korvalune://pair?a=1&c=1&p=99999999999999999999", "The link's port is not a number"},
       }) {
    SCOPED_TRACE(c.link);
    auto read = Invite::parse(c.link);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// The dark modules of a drawn QR code, read back from its path data: size d x d, border included.
std::vector<std::vector<bool>> modules_of(const std::string& svg, int d) {
  std::vector<std::vector<bool>> dark(d, std::vector<bool>(d, false));
  // Matches one dark module, a unit square drawn from its top left corner. Any other path shape
  // would be skipped here and show up as a missing module.
  static const std::regex piece(R"(M(\d+),(\d+)h1v1h-1z)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), piece); it != std::sregex_iterator(); ++it) {
    // The path gives x first, but the grid is indexed by row, so "M2,1h1v1h-1z" sets row 1, column
    // 2. The at calls throw if a module lies outside the d x d field.
    dark.at(std::stoi((*it)[2])).at(std::stoi((*it)[1])) = true;
  }
  return dark;
}

// What zbar reads from the modules, drawn 4 pixels a module on a wider white field.
std::vector<std::string> decoded(const std::vector<std::vector<bool>>& dark) {
  constexpr int kScale = 4;
  // Counted in modules, not pixels, and added to the border already in the grid. QR readers need a
  // light zone around the symbol. For d = 23 the side is (23 + 8) * 4 = 124 pixels.
  constexpr int kMargin = 4;
  const int d = static_cast<int>(dark.size());
  const int side = (d + 2 * kMargin) * kScale;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side * side), 255);
  for (int y = 0; y < d; ++y) {
    for (int x = 0; x < d; ++x) {
      if (!dark[y][x]) continue;
      for (int py = 0; py < kScale; ++py) {
        for (int px = 0; px < kScale; ++px) {
          // Module (1, 1) starts at pixel (1 + 4) * 4 = 20 in both directions and covers pixels 20
          // to 23.
          pixels[((y + kMargin) * kScale + py) * side + (x + kMargin) * kScale + px] = 0;
        }
      }
    }
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Turns off every symbology first, then enables QR alone. In the other order this call would
  // switch QR off again.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  // Y800 is one grey byte per pixel, which is the layout of the pixels vector.
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, side, side);
  // With no cleanup handler zbar does not free the data. The vector keeps ownership and must live
  // until the image is destroyed.
  zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
  std::vector<std::string> texts;
  // Zero means nothing was found and a negative value means an error; both give an empty list,
  // which then fails the caller's comparison.
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      // Copies by length, so the text does not depend on a terminator. The copy must be made
      // before the image, which holds the symbols, is destroyed.
      texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return texts;
}

// Reads the side of the drawing and checks that it is square. The raw string needs the "re"
// delimiter because the pattern itself contains a bracket followed by a quote.
int view_size(const std::string& svg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  EXPECT_EQ(m[1], m[2]);
  return std::stoi(m[1]);
}

// A version 1 symbol has 21 modules a side, and one border module on each side makes 23.
TEST(PairingQr, AVersionOneSymbolDrawsOnTwentyThreeUnits) {
  auto svg = qr_svg("korvalune");
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_THAT(*svg, StartsWith(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 23 23" )"
                               R"(shape-rendering="crispEdges"><path d="M1,1h1v1h-1z M2,1h1v1h-1z )"));
  EXPECT_THAT(*svg, MatchesRegex(R"(<svg [^>]*><path d="M[0-9]+,[0-9]+h1v1h-1z( M[0-9]+,[0-9]+h1v1h-1z)*"/></svg>)"));
  auto dark = modules_of(*svg, 23);
  // The one-module border stays light.
  for (int i = 0; i < 23; ++i) {
    // Covers the top and bottom rows and the left and right columns in one pass.
    EXPECT_FALSE(dark[0][i] || dark[22][i] || dark[i][0] || dark[i][22]) << i;
  }
  EXPECT_EQ(decoded(dark), std::vector<std::string>{"korvalune"});
}

TEST(PairingQr, LinksDecodeBackExactly) {
  // The texts hold characters such as "%", "+", "#" and a space, which must reach the reader
  // unchanged.
  for (std::string_view text : {kLink, std::string_view("korvalune://pair?a=fe80::1%eth0&p=+80&c=1 2#"),
                                std::string_view("korvalune://pair?a=255.255.255.255&p=65535&c=999999")}) {
    SCOPED_TRACE(text);
    auto svg = qr_svg(text);
    ASSERT_TRUE(svg) << svg.error();
    const int d = view_size(*svg);
    EXPECT_EQ((d - 2 - 17) % 4, 0);  // 4 modules per version above 17
    EXPECT_EQ(decoded(modules_of(*svg, d)), std::vector<std::string>{std::string(text)});
  }
}

TEST(PairingQr, RefusesATextTooLongForAnyVersion) {
  // The largest QR version holds 2953 bytes at its lowest error correction, so 8000 cannot fit and
  // must come back as an error.
  auto svg = qr_svg(std::string(8000, 'x'));
  ASSERT_FALSE(svg);
  EXPECT_THAT(svg.error(), StartsWith("could not encode a QR code: "));
}

TEST(PairingOfferTest, CarriesLinkAndQrOnlyWithAnAddress) {
  auto offer = offer_for("012345", 40000, asio::ip::make_address("192.168.1.24"));
  ASSERT_TRUE(offer.link && offer.qr_svg);
  EXPECT_EQ(*offer.link, "korvalune://pair?a=192.168.1.24&p=40000&c=012345");
  EXPECT_EQ(Invite::parse(*offer.link), (Invite{"192.168.1.24", 40000, "012345"}));
  EXPECT_EQ(*offer.qr_svg, *qr_svg(*offer.link));
  // The strict parse covers the whole text, which matters because the next check compares just its
  // beginning, up to the escaped quote in the SVG.
  auto json = strict_json::parse(offer.to_json());
  ASSERT_TRUE(json) << json.error();
  EXPECT_THAT(offer.to_json(),
              StartsWith(R"({"code":"012345","port":40000,"expiresInSecs":180,"address":"192.168.1.24",)"
                         R"("link":"korvalune://pair?a=192.168.1.24&p=40000&c=012345","qrSvg":"<svg xmlns=\"http)"));

  // Without an address the three dependent keys are written as null, not left out. The code is a
  // string, so its leading zeros stay.
  EXPECT_EQ(offer_for("000001", 7, std::nullopt).to_json(),
            R"({"code":"000001","port":7,"expiresInSecs":180,"address":null,"link":null,"qrSvg":null})");
}

}  // namespace
}  // namespace korvalune::sync::invite
