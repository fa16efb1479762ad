// The tools whose conversations the AI service can locate and read, by their fixed ids. A comparison
// with a tool's id is a plain, case-sensitive one; every other tool has an id of its own.
#pragma once

#include "domain/Identifiers.h"

namespace qv::ai::WellKnownTool {

inline const domain::AIToolID agy{"agy"};
inline const domain::AIToolID claude{"claude"};
inline const domain::AIToolID codex{"codex"};
inline const domain::AIToolID qwen{"qwen"};
inline const domain::AIToolID gemini{"gemini"};
inline const domain::AIToolID opencode{"opencode"};
inline const domain::AIToolID grok{"grok"};

// In their fixed order.
inline const domain::AIToolID all[] = {agy, claude, codex, qwen, gemini, opencode, grok};

}  // namespace qv::ai::WellKnownTool
