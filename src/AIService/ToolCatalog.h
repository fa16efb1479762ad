// The list of adapters the registry chooses from: a screen adapter per known tool, a profile adapter per
// accepted profile, then the two native adapters.
#pragma once

#include <memory>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/ConversationStore.h"
#include "AIService/GenericPTYAdapter.h"
#include "AIService/KnownTool.h"
#include "AIService/ToolProfile.h"

namespace qv::ai {

namespace ToolCatalog {

// The JSON-RPC and the stream-JSON adapter, built once.
const std::vector<SharedAdapter>& native();

// The screen adapter of a known tool; resumable when one of `stores` serves its id.
std::shared_ptr<GenericPTYAdapter> knownToolAdapter(
    const KnownTool& tool, ToolLocator locator,
    const std::vector<std::shared_ptr<const ConversationStore>>& stores);

// Custom tools replace built-in ones of the same id; the screen adapters come in ascending id order,
// then one profile adapter per profile in the given order, then the native adapters.
std::vector<SharedAdapter> adapters(const std::vector<KnownTool>& known, const std::vector<KnownTool>& custom,
                                    const std::vector<ToolProfile>& profiles,
                                    const std::vector<std::shared_ptr<const ConversationStore>>& stores = {});

}  // namespace ToolCatalog

}  // namespace qv::ai
