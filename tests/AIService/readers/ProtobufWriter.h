// A small protocol-buffer writer for the record readers' fixtures.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::ai::testing {

class ProtobufWriter {
 public:
  ProtobufWriter& varint(std::uint64_t number, std::uint64_t value) {
    raw(number << 3);
    raw(value);
    return *this;
  }
  ProtobufWriter& bytes(std::uint64_t number, const std::vector<std::uint8_t>& payload) {
    raw((number << 3) | 2);
    raw(payload.size());
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  ProtobufWriter& text(std::uint64_t number, std::string_view payload) {
    return bytes(number, std::vector<std::uint8_t>(payload.begin(), payload.end()));
  }
  ProtobufWriter& message(std::uint64_t number, const ProtobufWriter& inner) { return bytes(number, inner.bytes_); }
  ProtobufWriter& fixed64(std::uint64_t number) {
    raw((number << 3) | 1);
    bytes_.insert(bytes_.end(), 8, 0xAB);
    return *this;
  }
  ProtobufWriter& fixed32(std::uint64_t number) {
    raw((number << 3) | 5);
    bytes_.insert(bytes_.end(), 4, 0xCD);
    return *this;
  }
  // Appends bytes as they are, for broken fields.
  ProtobufWriter& append(std::vector<std::uint8_t> tail) {
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    return *this;
  }
  const std::vector<std::uint8_t>& data() const { return bytes_; }

 private:
  void raw(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace qv::ai::testing
