// What the adapters' tests share: the moment their scripted output arrives at and the workspace their
// launch plans and startups are made for.
#pragma once

#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/WorkspacePath.h"

namespace qv::ai {

inline const qv::Timestamp at = qv::timestampFromMicroseconds(1'700'000'000'000'000);
inline const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));

}  // namespace qv::ai
