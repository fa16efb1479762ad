// Typed identifiers: one distinct type per kind of identifier, wrapping a UUID, a text or a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "core/Uuid.h"

namespace qv {

// How an identifier appears in JSON: as {"rawValue": …} or as the bare raw value.
enum class IdForm { keyed, bare };

template <class Tag, class Raw, IdForm Form = IdForm::keyed>
struct Id {
  static_assert(std::is_same_v<Raw, Uuid> || std::is_same_v<Raw, std::string> || std::is_same_v<Raw, std::int32_t>,
                "identifiers wrap a UUID, a text or a 32-bit integer");
  using RawValue = Raw;
  static constexpr IdForm form = Form;

  Raw rawValue{};

  friend bool operator==(const Id&, const Id&) = default;
};

template <class T>
struct IsId : std::false_type {};
template <class Tag, class Raw, IdForm Form>
struct IsId<Id<Tag, Raw, Form>> : std::true_type {};
template <class T>
concept Identifier = IsId<T>::value;

// The text form: an upper-case UUID, the raw text, or the decimal number.
template <class Tag, class Raw, IdForm Form>
std::string textForm(const Id<Tag, Raw, Form>& id) {
  if constexpr (std::is_same_v<Raw, Uuid>)
    return id.rawValue.text();
  else if constexpr (std::is_same_v<Raw, std::string>)
    return id.rawValue;
  else
    return std::to_string(id.rawValue);
}

}  // namespace qv

template <class Tag, class Raw, qv::IdForm Form>
struct std::hash<qv::Id<Tag, Raw, Form>> {
  std::size_t operator()(const qv::Id<Tag, Raw, Form>& id) const noexcept { return std::hash<Raw>{}(id.rawValue); }
};
