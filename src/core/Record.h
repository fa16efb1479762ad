// Record descriptors: which members a value type has and under which JSON keys, checked at compile time.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/Preprocessor.h"

namespace qv {

enum class Presence {
  // The member must be present (optional members may be missing or null).
  required,
  // A missing or null member leaves the default value that the type's initialiser gives.
  defaulted,
};

template <class Owner, class Member>
struct Field {
  using OwnerType = Owner;
  using MemberType = Member;
  std::string_view key;
  Member Owner::*member;
  Presence presence;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member, Presence presence = Presence::required) {
  return {key, member, presence};
}

template <class T>
concept Record = requires { qvRecordFields(static_cast<const T*>(nullptr)); };

template <class T>
constexpr auto recordFields() {
  return qvRecordFields(static_cast<const T*>(nullptr));
}

}  // namespace qv

#define QV_RECORD_FIELD_(Type, member) ::qv::field(#member, &Type::member)

// QV_RECORD(Type, a, b, c) after `struct Type { … a; … b; … c; };`, in the type's namespace: the JSON
// keys are the member names. Leaving a member out, or naming one that does not exist, fails to
// compile (the structured binding must name every member).
#define QV_RECORD(Type, ...)                                                                         \
  [[maybe_unused]] inline constexpr auto qvRecordFields(const Type*) {                               \
    return std::make_tuple(QV_FOR_EACH(QV_RECORD_FIELD_, Type, __VA_ARGS__));                          \
  }                                                                                                  \
  QV_CHECK_RECORD(Type __VA_OPT__(, ) __VA_ARGS__)

// A hand-written descriptor, for keys other than the member names or defaulted members:
// QV_RECORD_FIELDS(Type, qv::field("key", &Type::member), …) followed by QV_CHECK_RECORD(Type, members…).
#define QV_RECORD_FIELDS(Type, ...) \
  [[maybe_unused]] inline constexpr auto qvRecordFields(const Type*) { return std::make_tuple(__VA_ARGS__); }

#define QV_CHECK_RECORD(Type, ...)                                              \
  [[maybe_unused]] inline void qvRecordCheck(Type& qvRecordValue) {            \
    __VA_OPT__([[maybe_unused]] auto& [__VA_ARGS__] = qvRecordValue;)           \
    (void)qvRecordValue;                                                       \
    static_assert(std::is_empty_v<Type> __VA_OPT__(|| true), "list the members"); \
  }
