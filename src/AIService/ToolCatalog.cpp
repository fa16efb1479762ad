// Building the adapter list from known tools, custom tools and profiles.
#include "AIService/ToolCatalog.h"

#include <map>

#include "AIService/JSONRPCAdapter.h"
#include "AIService/ProfileDrivenAdapter.h"
#include "AIService/StreamJSONAdapter.h"

namespace qv::ai::ToolCatalog {

const std::vector<SharedAdapter>& native() {
  static const std::vector<SharedAdapter> adapters{
      std::make_shared<JSONRPCAdapter>(ToolLocator::standard(), domain::RiskAssessor::standard()),
      std::make_shared<StreamJSONAdapter>(ToolLocator::standard(), domain::RiskAssessor::standard())};
  return adapters;
}

std::shared_ptr<GenericPTYAdapter> knownToolAdapter(
    const KnownTool& tool, ToolLocator locator,
    const std::vector<std::shared_ptr<const ConversationStore>>& stores) {
  GenericPTYAdapter::Settings settings;
  settings.id = tool.id;
  settings.displayName = tool.displayName;
  settings.executable = tool.executable;
  settings.locator = std::move(locator);
  settings.blockLimit = 4096;
  settings.detector = domain::RequestDetector{};
  settings.tailLimit = 8192;
  settings.taskArguments = [delivery = tool.delivery](const std::string& task) {
    return taskArguments(delivery, task);
  };
  for (const auto& store : stores) {
    if (store->tool() != tool.id) continue;
    settings.resumeArguments = [store](const std::string& key) { return store->continuation(key); };
    break;
  }
  return std::make_shared<GenericPTYAdapter>(std::move(settings));
}

std::vector<SharedAdapter> adapters(const std::vector<KnownTool>& known, const std::vector<KnownTool>& custom,
                                    const std::vector<ToolProfile>& profiles,
                                    const std::vector<std::shared_ptr<const ConversationStore>>& stores) {
  // std::string orders by bytes, which for UTF-8 is code point order.
  std::map<std::string, KnownTool> byID;
  for (const auto* list : {&known, &custom})
    for (const auto& tool : *list) byID.insert_or_assign(tool.id, tool);
  std::vector<SharedAdapter> list;
  const auto locator = ToolLocator::standard();
  for (const auto& [id, tool] : byID) list.push_back(knownToolAdapter(tool, locator, stores));
  for (const auto& profile : profiles)
    list.push_back(
        std::make_shared<ProfileDrivenAdapter>(profile, locator, domain::RiskAssessor::standard(), stores));
  list.insert(list.end(), native().begin(), native().end());
  return list;
}

}  // namespace qv::ai::ToolCatalog
