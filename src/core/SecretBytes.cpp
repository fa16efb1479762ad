// Secrets that wipe themselves and compare in constant time. Kept apart from the base64 coding so that
// programs which only code bytes do not load the crypto library.
#include "core/Bytes.h"

#include <openssl/crypto.h>
#include <string.h>

namespace qv {

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

SecretBytes SecretBytes::fromText(std::string_view text) {
  return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    other.wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  // Clear the whole allocation, not only the live bytes: an earlier, longer secret may have used it.
  data_.resize(data_.capacity());
  if (!data_.empty()) explicit_bzero(data_.data(), data_.size());
  data_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  if (a.data_.size() != b.data_.size()) return false;
  if (a.data_.empty()) return true;
  return CRYPTO_memcmp(a.data_.data(), b.data_.data(), a.data_.size()) == 0;
}

}  // namespace qv
