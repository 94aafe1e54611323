/*
 * Finds the reason a Base64 text is refused by checking it against a symbol table built at compile
 * time. The groups before the last are scanned first, then the last group's symbols and padding
 * are counted, and its leftover bits are tested at the end. Each stage returns on its first fault
 * and later stages rely on that, so their order decides which message appears.
 */
#include "blobs/base64_errors.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace korvalune::blobs {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

std::uint8_t value_of(char c) { return kTable[static_cast<std::uint8_t>(c)]; }

std::string invalid_symbol(std::size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<std::uint8_t>(c)), offset);
}

}  // namespace

std::optional<std::string> base64_fault(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::nullopt;
  const std::size_t rem = n % 4;
  if (rem == 1 && text[n - 1] != '=' && value_of(text[n - 1]) == kInvalid) return invalid_symbol(n - 1, text[n - 1]);

  // Lengths 6 and 8 both give a body of 4, so the last group is never empty. A "=" in the body
  // fails the table check.
  const std::size_t body = n - rem - (rem == 0 ? 4 : 0);
  for (std::size_t i = 0; i < body; ++i) {
    if (value_of(text[i]) == kInvalid) return invalid_symbol(i, text[i]);
  }

  std::array<std::uint32_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = text[body + k];
    if (c == '=') {
      if (k < 2) return invalid_symbol(body + k, c);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, '=');
    last_symbol = c;
    if (value_of(c) == kInvalid) return invalid_symbol(body + k, c);
    morsels[count++] = value_of(c);
  }
  // Padding in the first two places has already returned, so this is a lone final symbol: a text
  // of length 5 reports 5.
  if (count < 2) return fmt::format("Invalid input length: {}", body + count);
  if ((pads + count) % 4 != 0) return std::string("Invalid padding");

  const std::size_t whole_bytes = count * 6 / 8;
  const std::uint32_t bits = (morsels[0] << 26) | (morsels[1] << 20) | (morsels[2] << 14) | (morsels[3] << 8);
  // The mask covers what follows the whole bytes. "QR==" holds one byte, so the mask is
  // 0x00FFFFFF; R is 17, and 17 << 20 leaves 0x00100000 under it, a fault. Q is 16 and leaves
  // nothing.
  const std::uint32_t unused = ~std::uint32_t{0} >> (whole_bytes * 8);
  if ((bits & unused) != 0) {
    return fmt::format("Invalid last symbol {}, offset {}.",
                       static_cast<unsigned>(static_cast<std::uint8_t>(last_symbol)), body + count - 1);
  }
  return std::nullopt;
}

}  // namespace korvalune::blobs
