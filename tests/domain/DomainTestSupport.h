// What the domain tests share: the identifier their samples carry and the workspace of the file and git
// samples.
#pragma once

#include "core/Uuid.h"
#include "domain/Identifiers.h"

namespace qv::domain::test {

inline const qv::Uuid uuid = qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
inline const WorkspaceID kWorkspace{qv::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value()};

}  // namespace qv::domain::test
