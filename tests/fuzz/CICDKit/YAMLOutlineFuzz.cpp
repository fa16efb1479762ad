// Reads arbitrary text as a YAML outline and as both kinds of definition file: nothing fails or overflows,
// and the outline is no deeper than its limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CICDKit/PipelineDefinitionReader.h"
#include "CICDKit/YAMLOutline.h"

namespace {

std::size_t depth(const qv::cicd::YAMLNode& node) {
  std::size_t deepest = 0;
  for (const auto& pair : node.pairs) deepest = std::max(deepest, depth(pair.value));
  return node.kind == qv::cicd::YAMLNode::Kind::mapping ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qv::cicd::YAMLOutline outline(text);
  if (outline.root().kind != qv::cicd::YAMLNode::Kind::mapping) std::abort();
  if (depth(outline.root()) > qv::cicd::YAMLOutline::depthLimit) std::abort();
  (void)qv::cicd::gitHubDefinition(text);
  (void)qv::cicd::gitLabInputs(text);
  return 0;
}
