// The case struct of a watch enumeration whose case carries one unlabelled payload, written under "_0".
#pragma once

#include <string_view>

#include "core/Record.h"

#define QV_WATCH_PAYLOAD_CASE(name, Payload)                    \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    Payload _0;                                                 \
    friend bool operator==(const name&, const name&) = default; \
  };                                                            \
  QV_RECORD(name, _0)
