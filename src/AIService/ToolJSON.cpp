// The writer of the JSON the adapters send to tools.
#include "AIService/ToolJSON.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Text.h"

namespace qv::ai {

namespace {

// The next code point of well-formed UTF-8 at `index`, moving past it.
char32_t nextCodePoint(const std::string& text, std::size_t& index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (int offset = 1; offset < length; ++offset)
    point = (point << 6) | (static_cast<unsigned char>(text[index + offset]) & 0x3F);
  index += length;
  return point;
}

// Code points above the basic plane compare as their high surrogate, as UTF-16 code units do.
char32_t utf16Rank(char32_t point) {
  return point >= 0x10000 ? 0xD800 + ((point - 0x10000) >> 10) : point;
}

bool utf16Less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = nextCodePoint(a, i);
    const auto y = nextCodePoint(b, j);
    if (x == y) continue;
    const auto rankX = utf16Rank(x), rankY = utf16Rank(y);
    if (rankX != rankY) return rankX < rankY;
    // Same high surrogate: the low surrogates order as the code points do.
    return x < y;
  }
  // One is a prefix of the other: the shorter comes first.
  return i == a.size() && j < b.size();
}

bool writeString(const std::string& text, std::string& out) {
  if (!text::isValidUtf8(text)) return false;
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(digits[(c >> 4) & 0xF]);
          out.push_back(digits[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

bool write(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<const std::string*> keys;
      for (const auto& [key, member] : value.items()) keys.push_back(&key);
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return utf16Less(*a, *b); });
      out.push_back('{');
      bool first = true;
      for (const auto* key : keys) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeString(*key, out)) return false;
        out.push_back(':');
        if (!write(value.at(*key), out)) return false;
      }
      out.push_back('}');
      return true;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!write(element, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case nlohmann::json::value_t::string:
      return writeString(value.get_ref<const std::string&>(), out);
    case nlohmann::json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return false;
      out += value.dump();
      return true;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    default:
      out += value.dump();
      return true;
  }
}

}  // namespace

std::optional<std::string> toolJSON(const nlohmann::json& value) {
  std::string out;
  if (!write(value, out)) return std::nullopt;
  return out;
}

}  // namespace qv::ai
