// Every adapter the agent knows: which one drives a tool id, settled by capability tier, and which
// tools are installed on this computer.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "AIService/AIToolAdapter.h"

namespace qv::ai {

class AdapterRegistry {
 public:
  // Must give an adapter for every id; called from any thread.
  using Fallback = std::function<SharedAdapter(const domain::AIToolID&)>;

  AdapterRegistry(std::vector<SharedAdapter> adapters, Fallback fallback);

  void replaceAdapters(std::vector<SharedAdapter> adapters);
  // The adapter of the highest tier among those serving `id` (the earliest of equal ones), only those
  // that can follow a tool started elsewhere when `foreignProcess`; the fallback's when none serves it.
  SharedAdapter adapter(const domain::AIToolID& id, bool foreignProcess) const;
  // One tool per id, found by its highest-tier adapter whose detection finds it, in the order file
  // browsers give names. Detections run one after another over the list as it was at the call.
  // Blocking: run it on a blocking executor.
  std::vector<domain::AITool> installedTools() const;

  // A screen adapter for any id, with the usual screen reader and the task as its only argument.
  static Fallback genericFallback();

 private:
  mutable std::mutex mutex_;
  std::vector<SharedAdapter> adapters_;
  const Fallback fallback_;
};

}  // namespace qv::ai
