// Bytes the MySQL tests build payloads from, and the scramble nonce their servers greet with.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/Bytes.h"

namespace qv::databases::test {

inline qv::Bytes bytesOf(std::string_view text) {
  return qv::Bytes::fromText(text);
}

inline qv::Bytes joined(std::initializer_list<qv::Bytes> parts) {
  qv::Bytes out;
  for (const auto& part : parts) out.data.insert(out.data.end(), part.data.begin(), part.data.end());
  return out;
}

inline const qv::Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

}  // namespace qv::databases::test
