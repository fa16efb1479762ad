// Choosing adapters by tier, and the list of installed tools.
#include "AIService/AdapterRegistry.h"

#include <algorithm>
#include <map>

#include "AIService/GenericPTYAdapter.h"
#include "core/LocalizedOrder.h"

namespace qv::ai {

AdapterRegistry::AdapterRegistry(std::vector<SharedAdapter> adapters, Fallback fallback)
    : adapters_(std::move(adapters)), fallback_(std::move(fallback)) {}

void AdapterRegistry::replaceAdapters(std::vector<SharedAdapter> adapters) {
  std::lock_guard guard(mutex_);
  adapters_ = std::move(adapters);
}

SharedAdapter AdapterRegistry::adapter(const domain::AIToolID& id, bool foreignProcess) const {
  SharedAdapter best;
  {
    std::lock_guard guard(mutex_);
    for (const auto& candidate : adapters_) {
      if (candidate->tool().id != id || (foreignProcess && !candidate->readsForeignProcess())) continue;
      if (!best || candidate->capabilities().tier > best->capabilities().tier) best = candidate;
    }
  }
  return best ? best : fallback_(id);
}

std::vector<domain::AITool> AdapterRegistry::installedTools() const {
  std::vector<SharedAdapter> sorted;
  {
    std::lock_guard guard(mutex_);
    sorted = adapters_;
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const SharedAdapter& a, const SharedAdapter& b) {
    return a->capabilities().tier > b->capabilities().tier;
  });
  std::map<std::string, domain::AITool> found;
  for (const auto& adapter : sorted) {
    const auto& tool = adapter->tool();
    if (found.contains(tool.id.rawValue)) continue;
    auto detection = adapter->detect();
    if (!detection) continue;
    found.emplace(tool.id.rawValue,
                  domain::AITool{tool.id, tool.displayName, detection->version, adapter->capabilities()});
  }
  std::vector<domain::AITool> tools;
  for (auto& [id, tool] : found) tools.push_back(std::move(tool));
  std::stable_sort(tools.begin(), tools.end(), [](const domain::AITool& a, const domain::AITool& b) {
    return text::compareLocalizedStandard(a.displayName, b.displayName) < 0;
  });
  return tools;
}

AdapterRegistry::Fallback AdapterRegistry::genericFallback() {
  return [](const domain::AIToolID& id) -> SharedAdapter {
    GenericPTYAdapter::Settings settings;
    settings.id = id.rawValue;
    settings.locator = ToolLocator::standard();
    settings.blockLimit = 4096;
    settings.detector = domain::RequestDetector{};
    settings.detector.scanDepth = 24;
    settings.detector.questionWindow = 1;
    settings.detector.hintWindow = 3;
    settings.detector.descriptionWindow = 3;
    settings.tailLimit = 8192;
    settings.taskArguments = [](const std::string& task) {
      return task.empty() ? std::vector<std::string>{} : std::vector<std::string>{task};
    };
    return std::make_shared<GenericPTYAdapter>(std::move(settings));
  };
}

}  // namespace qv::ai
