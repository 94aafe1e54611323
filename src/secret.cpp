/*
 * Implements zeroing storage for secrets on top of libsodium. `size_` is what the caller sees and
 * `capacity_` what was allocated, with the size never above the capacity; release wipes by
 * capacity, so bytes hidden by truncate or reuse go too. Growing and assigning give up old storage
 * through release, which wipes it before freeing it.
 */
#include "secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <string>

namespace korvalune {

void secure_wipe(void* p, std::size_t len) noexcept {
  if (p != nullptr && len != 0) sodium_memzero(p, len);
}

SecretBuffer::SecretBuffer(std::size_t size)
    : data_(size ? new std::uint8_t[size]() : nullptr), size_(size), capacity_(size) {}

SecretBuffer::SecretBuffer(const std::uint8_t* data, std::size_t size) : SecretBuffer(uninitialized(size)) {
  if (size) std::copy_n(data, size, data_);
}

SecretBuffer SecretBuffer::uninitialized(std::size_t size) {
  SecretBuffer out;
  out.reuse(size);
  return out;
}

SecretBuffer& SecretBuffer::operator=(const SecretBuffer& other) {
  if (this != &other) {
    // The copy is made first, so that this buffer keeps its contents if the allocation throws.
    SecretBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBuffer::resize(std::size_t size) {
  SecretBuffer next(size);
  std::copy_n(data_, std::min(size, size_), next.data_);
  *this = std::move(next);
}

void SecretBuffer::reuse(std::size_t size) {
  if (size > capacity_) {
    release();
    data_ = new std::uint8_t[size];  // not value-initialised: the caller overwrites it
    capacity_ = size;
  }
  // Within the capacity only the length changes: reusing 64 bytes for 32 leaves the old bytes in
  // place until they are overwritten or released.
  size_ = size;
}

void SecretBuffer::truncate(std::size_t size) noexcept { size_ = std::min(size, size_); }

void SecretBuffer::release() noexcept {
  secure_wipe(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept {
  // sodium_memcmp takes a time that does not depend on where the bytes differ; only unequal
  // lengths end the comparison early.
  return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
}

SecretString SecretString::take(std::string& text) {
  SecretString s(text);
  secure_wipe(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
  return s;
}

}  // namespace korvalune
