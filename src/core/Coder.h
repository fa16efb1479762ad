// The JSON coder: encodes and decodes records, enumerations, identifiers and tagged unions by the
// project's rules. nlohmann's DOM is used only to hold JSON; every conversion rule is applied here, and
// encodeText writes text straight from the values, bypassing the DOM.
// Include this header from .cpp files and tests only: it brings in nlohmann.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Error.h"
#include "core/Id.h"
#include "core/Integers.h"
#include "core/OptionSet.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv {

// Json (from CoderFwd.h) is nlohmann's ordered_json: objects keep their members in the order written,
// so that encoded records list fields in declaration order.

enum class DateForm {
  // Whole milliseconds since 1970 as a JSON integer: the wire's form.
  millisecondsSince1970,
  // Seconds since 1970 as a JSON number: delegation bytes and some data-folder files.
  secondsSince1970,
  // Seconds since 2001-01-01 as a JSON number: the session holder's documents.
  secondsSince2001,
};

struct CodingContext {
  DateForm dates = DateForm::millisecondsSince1970;

  static const CodingContext& wire();
  static const CodingContext& seconds();
  static const CodingContext& secondsSince2001();
};

struct DecodeError {
  // Where decoding failed, as "$.items[2].id".
  std::string path;
  std::string message;
};

struct EncodeError {
  std::string path;
  std::string message;
};

// The JSON path of the value being decoded or encoded; segments are pushed and popped as the coder descends.
class CodingPath {
 public:
  CodingPath() : text_("$") {}
  std::string text() const { return text_; }

  class Segment {
   public:
    Segment(CodingPath& path, std::string_view key) : path_(path), size_(path.text_.size()) {
      path.text_.push_back('.');
      path.text_.append(key);
    }
    Segment(CodingPath& path, std::size_t index) : path_(path), size_(path.text_.size()) {
      path.text_.push_back('[');
      path.text_.append(std::to_string(index));
      path.text_.push_back(']');
    }
    ~Segment() { path_.text_.resize(size_); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

   private:
    CodingPath& path_;
    std::size_t size_;
  };

  DecodeError decodeError(std::string message) const { return {text_, std::move(message)}; }
  EncodeError encodeError(std::string message) const { return {text_, std::move(message)}; }

 private:
  std::string text_;
};

// The message of a single-key union whose object does not hold exactly one case member.
inline constexpr std::string_view invalidCaseKeyCount = "Invalid number of keys found, expected one.";

// Parses JSON text without throwing; none for text that is not JSON (invalid UTF-8 included).
std::optional<Json> parseJson(std::string_view text);
// Compact JSON text; a string holding invalid UTF-8 fails as a value.
std::expected<std::string, EncodeError> dumpJson(const Json& json);

namespace coding {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsEnumSet : std::false_type {};
template <class E>
struct IsEnumSet<EnumSet<E>> : std::true_type {};

template <class T>
concept CaseStruct = requires { T::caseName; };
template <class T>
struct IsCaseUnion : std::false_type {};
template <class... Cases>
struct IsCaseUnion<std::variant<Cases...>> : std::bool_constant<(CaseStruct<Cases> && ...)> {};

template <class T>
concept CustomDecode = requires(const Json& json, T& value, const CodingContext& context, DecodePath& path) {
  { decodeValue(json, value, context, path) } -> std::same_as<DecodeResult>;
};
template <class T>
concept CustomEncode = requires(const T& value, const CodingContext& context) {
  { encodeValue(value, context) } -> std::same_as<EncodeResult>;
};

const char* typeName(const Json& json);
DecodeError mismatch(const DecodePath& path, std::string_view expected, const Json& json);

template <class T>
DecodeResult decodeInto(const Json& json, T& out, const CodingContext& context, DecodePath& path);
template <class T>
EncodeResult encodeFrom(const T& value, const CodingContext& context, CodingPath& path);

template <class T>
DecodeResult decodeInteger(const Json& json, T& out, const DecodePath& path) {
  if (json.is_number_unsigned()) {
    const auto value = json.get_ref<const Json::number_unsigned_t&>();
    if (!std::in_range<T>(value)) return std::unexpected(path.decodeError("integer out of range"));
    out = static_cast<T>(value);
    return {};
  }
  if (json.is_number_integer()) {
    const auto value = json.get_ref<const Json::number_integer_t&>();
    if (!std::in_range<T>(value)) return std::unexpected(path.decodeError("integer out of range"));
    out = static_cast<T>(value);
    return {};
  }
  if (json.is_number_float()) {
    const auto value = exactInteger<T>(json.get_ref<const Json::number_float_t&>());
    if (!value) return std::unexpected(path.decodeError("number is not an integer of the expected range"));
    out = *value;
    return {};
  }
  return std::unexpected(mismatch(path, "integer", json));
}

DecodeResult decodeTimestamp(const Json& json, Timestamp& out, const CodingContext& context, const DecodePath& path);
EncodeResult encodeTimestamp(Timestamp value, const CodingContext& context, const CodingPath& path);
DecodeResult decodeUuid(const Json& json, Uuid& out, const DecodePath& path);
DecodeResult decodeBytes(const Json& json, Bytes& out, const DecodePath& path);
DecodeResult decodeDouble(const Json& json, double& out, const DecodePath& path);
EncodeResult encodeDouble(double value, const CodingPath& path);

template <class T>
DecodeResult decodeRecord(const Json& json, T& out, const CodingContext& context, DecodePath& path) {
  if (!json.is_object()) return std::unexpected(mismatch(path, "object", json));
  DecodeResult result;
  std::apply(
      [&](const auto&... fields) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          if (!result) return;
          using Member = typename std::decay_t<decltype(field)>::MemberType;
          auto& member = out.*(field.member);
          const auto found = json.find(field.key);
          const bool absent = found == json.end() || found->is_null();
          if constexpr (IsOptional<Member>::value) {
            if (absent) {
              member.reset();
              return;
            }
            DecodePath::Segment segment(path, field.key);
            typename Member::value_type inner{};
            result = decodeInto(*found, inner, context, path);
            if (result) member = std::move(inner);
          } else {
            if (absent) {
              if (field.presence == Presence::defaulted) return;
              DecodePath::Segment segment(path, field.key);
              result = std::unexpected(path.decodeError("missing required key"));
              return;
            }
            DecodePath::Segment segment(path, field.key);
            result = decodeInto(*found, member, context, path);
          }
        };
        (one(fields), ...);
      },
      recordFields<T>());
  return result;
}

template <class T>
EncodeResult encodeRecord(const T& value, const CodingContext& context, CodingPath& path) {
  Json object = Json::object();
  std::optional<EncodeError> error;
  std::apply(
      [&](const auto&... fields) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          if (error) return;
          using Member = typename std::decay_t<decltype(field)>::MemberType;
          const auto& member = value.*(field.member);
          CodingPath::Segment segment(path, field.key);
          if constexpr (IsOptional<Member>::value) {
            if (!member) return;
            auto encoded = encodeFrom(*member, context, path);
            if (!encoded) error = std::move(encoded.error());
            else object[std::string(field.key)] = std::move(*encoded);
          } else {
            auto encoded = encodeFrom(member, context, path);
            if (!encoded) error = std::move(encoded.error());
            else object[std::string(field.key)] = std::move(*encoded);
          }
        };
        (one(fields), ...);
      },
      recordFields<T>());
  if (error) return std::unexpected(std::move(*error));
  return object;
}

// A case struct with no descriptor and no members codes as "{}".
template <class Case>
DecodeResult decodeCasePayload(const Json& json, Case& out, const CodingContext& context, DecodePath& path) {
  if constexpr (Record<Case>) {
    return decodeRecord(json, out, context, path);
  } else {
    static_assert(std::is_empty_v<Case>, "a case with a payload needs QV_RECORD");
    if (!json.is_object()) return std::unexpected(mismatch(path, "object", json));
    return {};
  }
}

template <class Case>
EncodeResult encodeCasePayload(const Case& value, const CodingContext& context, CodingPath& path) {
  if constexpr (Record<Case>) {
    return encodeRecord(value, context, path);
  } else {
    static_assert(std::is_empty_v<Case>, "a case with a payload needs QV_RECORD");
    return Json::object();
  }
}

template <class... Cases>
DecodeResult decodeUnion(const Json& json, std::variant<Cases...>& out, const CodingContext& context, DecodePath& path) {
  if (!json.is_object()) return std::unexpected(mismatch(path, "object", json));
  constexpr std::string_view names[] = {Cases::caseName...};
  std::size_t found = 0;
  std::size_t index = 0;
  Json::const_iterator member;
  for (auto it = json.begin(); it != json.end(); ++it)
    for (std::size_t candidate = 0; candidate < sizeof...(Cases); ++candidate)
      if (it.key() == names[candidate]) {
        ++found;
        index = candidate;
        member = it;
      }
  if (found != 1) return std::unexpected(path.decodeError(std::string(invalidCaseKeyCount)));
  DecodePath::Segment segment(path, names[index]);
  if (!member->is_object()) return std::unexpected(mismatch(path, "object", *member));
  DecodeResult result;
  std::size_t current = 0;
  auto attempt = [&]<class Case>(std::type_identity<Case>) {
    if (current++ != index) return;
    Case value{};
    result = decodeCasePayload(*member, value, context, path);
    if (result) out = std::move(value);
  };
  (attempt(std::type_identity<Cases>{}), ...);
  return result;
}

template <class... Cases>
EncodeResult encodeUnion(const std::variant<Cases...>& value, const CodingContext& context, CodingPath& path) {
  return std::visit(
      [&]<class Case>(const Case& payload) -> EncodeResult {
        CodingPath::Segment segment(path, Case::caseName);
        Json object = Json::object();
        object[std::string(Case::caseName)] = QV_TRY(encodeCasePayload(payload, context, path));
        return object;
      },
      value);
}

template <class T>
DecodeResult decodeInto(const Json& json, T& out, const CodingContext& context, DecodePath& path) {
  if constexpr (CustomDecode<T>) {
    return decodeValue(json, out, context, path);
  } else if constexpr (std::is_same_v<T, Json>) {
    out = json;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) return std::unexpected(mismatch(path, "boolean", json));
    out = json.get_ref<const Json::boolean_t&>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return decodeInteger(json, out, path);
  } else if constexpr (std::is_same_v<T, double>) {
    return decodeDouble(json, out, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) return std::unexpected(mismatch(path, "string", json));
    out = json.get_ref<const Json::string_t&>();
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return decodeBytes(json, out, path);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return decodeUuid(json, out, path);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return decodeTimestamp(json, out, context, path);
  } else if constexpr (Identifier<T>) {
    if constexpr (T::form == IdForm::bare) {
      return decodeInto(json, out.rawValue, context, path);
    } else {
      if (!json.is_object()) return std::unexpected(mismatch(path, "object", json));
      const auto found = json.find("rawValue");
      DecodePath::Segment segment(path, "rawValue");
      if (found == json.end() || found->is_null()) return std::unexpected(path.decodeError("missing required key"));
      return decodeInto(*found, out.rawValue, context, path);
    }
  } else if constexpr (RawEnum<T>) {
    if (!json.is_string()) return std::unexpected(mismatch(path, "string", json));
    const auto& text = json.get_ref<const Json::string_t&>();
    if (const auto value = fromRaw<T>(text)) {
      out = *value;
      return {};
    }
    if constexpr (TolerantEnum<T>) {
      out = qvEnumFallback(T{});
      return {};
    } else {
      return std::unexpected(path.decodeError("unknown case \"" + text + "\""));
    }
  } else if constexpr (IsEnumSet<T>::value) {
    if (!json.is_array()) return std::unexpected(mismatch(path, "array", json));
    T set;
    for (std::size_t index = 0; index < json.size(); ++index) {
      DecodePath::Segment segment(path, index);
      typename T::Element value{};
      QV_TRY_VOID(decodeInto(json[index], value, context, path));
      set.insert(value);
    }
    out = set;
    return {};
  } else if constexpr (OptionSetType<T>) {
    typename T::RawValue raw{};
    QV_TRY_VOID(decodeInteger(json, raw, path));
    out = T(raw);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (json.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto result = decodeInto(json, inner, context, path);
    if (result) out = std::move(inner);
    return result;
  } else if constexpr (IsVector<T>::value) {
    if (!json.is_array()) return std::unexpected(mismatch(path, "array", json));
    T list;
    list.reserve(json.size());
    for (std::size_t index = 0; index < json.size(); ++index) {
      DecodePath::Segment segment(path, index);
      typename T::value_type element{};
      QV_TRY_VOID(decodeInto(json[index], element, context, path));
      list.push_back(std::move(element));
    }
    out = std::move(list);
    return {};
  } else if constexpr (IsStringMap<T>::value) {
    if (!json.is_object()) return std::unexpected(mismatch(path, "object", json));
    T map;
    for (auto it = json.begin(); it != json.end(); ++it) {
      DecodePath::Segment segment(path, it.key());
      typename T::mapped_type element{};
      QV_TRY_VOID(decodeInto(it.value(), element, context, path));
      map.insert_or_assign(it.key(), std::move(element));
    }
    out = std::move(map);
    return {};
  } else if constexpr (IsCaseUnion<T>::value) {
    return decodeUnion(json, out, context, path);
  } else if constexpr (Record<T>) {
    T value{};
    auto result = decodeRecord(json, value, context, path);
    if (result) out = std::move(value);
    return result;
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form: give it QV_RECORD or decodeValue");
  }
}

template <class T>
EncodeResult encodeFrom(const T& value, const CodingContext& context, CodingPath& path) {
  if constexpr (CustomEncode<T>) {
    return encodeValue(value, context);
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return encodeDouble(value, path);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return Json(base64Encode(value.span()));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return Json(value.text());
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return encodeTimestamp(value, context, path);
  } else if constexpr (Identifier<T>) {
    auto raw = encodeFrom(value.rawValue, context, path);
    if (!raw || T::form == IdForm::bare) return raw;
    Json object = Json::object();
    object["rawValue"] = std::move(*raw);
    return object;
  } else if constexpr (RawEnum<T>) {
    return Json(std::string(rawValue(value)));
  } else if constexpr (IsEnumSet<T>::value) {
    Json array = Json::array();
    for (auto element : value.cases()) array.push_back(std::string(rawValue(element)));
    return array;
  } else if constexpr (OptionSetType<T>) {
    return Json(value.rawValue);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return Json(nullptr);
    return encodeFrom(*value, context, path);
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (std::size_t index = 0; index < value.size(); ++index) {
      CodingPath::Segment segment(path, index);
      array.push_back(QV_TRY(encodeFrom(value[index], context, path)));
    }
    return array;
  } else if constexpr (IsStringMap<T>::value) {
    Json object = Json::object();
    for (const auto& [key, element] : value) {
      CodingPath::Segment segment(path, key);
      object[key] = QV_TRY(encodeFrom(element, context, path));
    }
    return object;
  } else if constexpr (IsCaseUnion<T>::value) {
    return encodeUnion(value, context, path);
  } else if constexpr (Record<T>) {
    return encodeRecord(value, context, path);
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form: give it QV_RECORD or encodeValue");
  }
}

// Writes JSON text straight into one string, byte for byte what dumpJson(encode(value)) gives, without
// the tree in between. Whatever it does not take (an encoding error, text that is not UTF-8, a binary
// value) only marks it failed: the caller then answers from the tree path, which words the error.
class TextWriter {
 public:
  // Writes from the end of `out`'s text; finish() trims it to what was written.
  explicit TextWriter(std::string& out) : out_(out), length_(out.size()) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void raw(char character) {
    reserve(1);
    data_[length_++] = character;
  }
  void raw(std::string_view text) {
    reserve(text.size());
    std::memcpy(data_ + length_, text.data(), text.size());
    length_ += text.size();
  }
  // Quoted and escaped as nlohmann writes it with UTF-8 kept.
  void string(std::string_view text);
  // `"key":`, after a comma unless `first`.
  void key(std::string_view name, bool& first) {
    if (!first) raw(',');
    first = false;
    string(name);
    raw(':');
  }
  template <class I>
  void integer(I value) {
    reserve(24);
    length_ = static_cast<std::size_t>(std::to_chars(data_ + length_, data_ + length_ + 24, value).ptr - data_);
  }
  // The tree's float form; "null" when not finite, as the tree writes it.
  void floating(double value);
  void json(const Json& value);
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }
  void finish();

 private:
  // Room for `count` more bytes; the string is kept longer than the text while writing.
  void reserve(std::size_t count) {
    if (out_.size() - length_ < count) grow(count);
  }
  void grow(std::size_t count);

  std::string& out_;
  char* data_ = out_.data();
  std::size_t length_;
  bool failed_ = false;
};

void writeTimestamp(Timestamp value, const CodingContext& context, TextWriter& out);

template <class T>
void writeFrom(const T& value, const CodingContext& context, TextWriter& out);

// Two fields under one key keep only the last value, in the first one's place, in the tree.
template <class T>
constexpr bool hasDistinctKeys() {
  return std::apply(
      [](const auto&... fields) {
        const std::string_view keys[] = {std::string_view(), fields.key...};
        for (std::size_t one = 1; one < std::size(keys); ++one)
          for (std::size_t other = one + 1; other < std::size(keys); ++other)
            if (keys[one] == keys[other]) return false;
        return true;
      },
      recordFields<T>());
}

template <class T>
void writeRecord(const T& value, const CodingContext& context, TextWriter& out) {
  if constexpr (!hasDistinctKeys<T>()) {
    CodingPath path;
    auto encoded = encodeRecord(value, context, path);
    if (!encoded) return out.fail();
    out.json(*encoded);
  } else {
    out.raw('{');
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
          [[maybe_unused]] auto one = [&](const auto& field) {
            using Member = typename std::decay_t<decltype(field)>::MemberType;
            const auto& member = value.*(field.member);
            if constexpr (IsOptional<Member>::value) {
              if (!member) return;
              out.key(field.key, first);
              writeFrom(*member, context, out);
            } else {
              out.key(field.key, first);
              writeFrom(member, context, out);
            }
          };
          (one(fields), ...);
        },
        recordFields<T>());
    out.raw('}');
  }
}

template <class T>
void writeFrom(const T& value, const CodingContext& context, TextWriter& out) {
  if constexpr (CustomEncode<T>) {
    auto encoded = encodeValue(value, context);
    if (!encoded) return out.fail();
    out.json(*encoded);
  } else if constexpr (std::is_same_v<T, Json>) {
    out.json(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.raw(value ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    out.json(Json(value));
  } else if constexpr (std::is_integral_v<T>) {
    out.integer(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(value)) return out.fail();
    out.floating(value);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out.string(base64Encode(value.span()));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    out.string(value.text());
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    writeTimestamp(value, context, out);
  } else if constexpr (Identifier<T>) {
    if constexpr (T::form == IdForm::bare) {
      writeFrom(value.rawValue, context, out);
    } else {
      out.raw(R"({"rawValue":)");
      writeFrom(value.rawValue, context, out);
      out.raw('}');
    }
  } else if constexpr (RawEnum<T>) {
    out.string(rawValue(value));
  } else if constexpr (IsEnumSet<T>::value) {
    out.raw('[');
    bool first = true;
    for (auto element : value.cases()) {
      if (!first) out.raw(',');
      first = false;
      out.string(rawValue(element));
    }
    out.raw(']');
  } else if constexpr (OptionSetType<T>) {
    writeFrom(value.rawValue, context, out);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return out.raw("null");
    writeFrom(*value, context, out);
  } else if constexpr (IsVector<T>::value) {
    out.raw('[');
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (index != 0) out.raw(',');
      writeFrom(value[index], context, out);
    }
    out.raw(']');
  } else if constexpr (IsStringMap<T>::value) {
    out.raw('{');
    bool first = true;
    for (const auto& [name, element] : value) {
      out.key(name, first);
      writeFrom(element, context, out);
    }
    out.raw('}');
  } else if constexpr (IsCaseUnion<T>::value) {
    std::visit(
        [&]<class Case>(const Case& payload) {
          out.raw('{');
          bool first = true;
          out.key(Case::caseName, first);
          if constexpr (Record<Case>) {
            writeRecord(payload, context, out);
          } else {
            static_assert(std::is_empty_v<Case>, "a case with a payload needs QV_RECORD");
            out.raw("{}");
          }
          out.raw('}');
        },
        value);
  } else if constexpr (Record<T>) {
    writeRecord(value, context, out);
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form: give it QV_RECORD or encodeValue");
  }
}

}  // namespace coding

template <class T>
std::expected<T, DecodeError> decode(const Json& json, const CodingContext& context = CodingContext::wire()) {
  T value{};
  DecodePath path;
  QV_TRY_VOID(coding::decodeInto(json, value, context, path));
  return value;
}

template <class T>
EncodeResult encode(const T& value, const CodingContext& context = CodingContext::wire()) {
  CodingPath path;
  return coding::encodeFrom(value, context, path);
}

// Decoding from inside a custom decodeValue, keeping the path.
template <class T>
DecodeResult decodeMember(const Json& json, T& out, const CodingContext& context, DecodePath& path) {
  return coding::decodeInto(json, out, context, path);
}

template <class T>
std::expected<std::string, EncodeError> encodeText(const T& value, const CodingContext& context = CodingContext::wire()) {
  std::string text;
  coding::TextWriter writer(text);
  coding::writeFrom(value, context, writer);
  writer.finish();
  if (!writer.failed()) return text;
  return dumpJson(QV_TRY(encode(value, context)));
}

template <class T>
std::expected<T, DecodeError> decodeText(std::string_view text, const CodingContext& context = CodingContext::wire()) {
  const auto json = parseJson(text);
  if (!json) return std::unexpected(DecodeError{"$", "not valid JSON"});
  return decode<T>(*json, context);
}

}  // namespace qv
