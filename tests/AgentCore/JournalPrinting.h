// Prints journal values as their JSON in test failure messages.
#pragma once

#include <ostream>

#include "AgentCore/journal/AccessRecord.h"
#include "core/Coder.h"

namespace qv::agent {

inline void PrintTo(const AccessSubject& subject, std::ostream* out) {
  *out << encodeText(subject, CodingContext::seconds()).value_or("<unencodable>");
}

inline void PrintTo(const AccessRecord& record, std::ostream* out) {
  *out << encodeText(record, CodingContext::seconds()).value_or("<unencodable>");
}

}  // namespace qv::agent
