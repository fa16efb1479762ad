// Names of work in progress: built under a hidden name beside its final place, then moved there.
#pragma once

#include <string>
#include <string_view>

#include "core/Uuid.h"

namespace qv::files {

// "." + name + "." + a fresh upper-case UUID + suffix (".tmp", ".extracting").
inline std::string hiddenSiblingName(std::string_view name, std::string_view suffix) {
  std::string sibling = ".";
  sibling += name;
  sibling += '.';
  sibling += qv::Uuid::random().text();
  sibling += suffix;
  return sibling;
}

}  // namespace qv::files
