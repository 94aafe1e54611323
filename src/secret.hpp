// Buffers for secrets (passphrases, keys, decrypted records): their bytes (the whole storage, also past a shortened
// size) are overwritten with zeros when the buffer is released, reassigned or resized. They never convert implicitly
// to a plain std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace korvalune {

// Overwrites `len` bytes at `p` in a way the compiler cannot elide.
void secure_wipe(void* p, std::size_t len) noexcept;

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size);
  SecretBuffer(const std::uint8_t* data, std::size_t size);
  explicit SecretBuffer(std::span<const std::uint8_t> bytes) : SecretBuffer(bytes.data(), bytes.size()) {}
  SecretBuffer(const SecretBuffer& other) : SecretBuffer(other.data(), other.size()) {}
  SecretBuffer(SecretBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  // `size` bytes whose values are not set, for a caller that overwrites them at once (a decryption's output).
  static SecretBuffer uninitialized(std::size_t size);
  SecretBuffer& operator=(const SecretBuffer& other);
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer() { release(); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  // Resizes, keeping the common prefix; the old storage is wiped.
  void resize(std::size_t size);
  // Makes the buffer `size` bytes long with values not set, reusing its storage when that is large enough (else the
  // old storage is wiped and replaced): for a buffer that is overwritten again and again.
  void reuse(std::size_t size);
  // Shortens the buffer to its first `size` bytes (at most its size); the storage stays until release.
  void truncate(std::size_t size) noexcept;
  // Wipes and frees the contents; the buffer is then empty.
  void release() noexcept;

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the bytes of storage, all wiped on release
};

// Text form of a secret (a passphrase): UTF-8 bytes in a SecretBuffer.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  // Takes over a plain string's bytes and wipes the source string.
  static SecretString take(std::string& text);

  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  const SecretBuffer& bytes() const noexcept { return bytes_; }
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.bytes_ == b.bytes_; }

 private:
  SecretBuffer bytes_;
};

}  // namespace korvalune
