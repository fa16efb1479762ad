// Feeds arbitrary screen text to the screen readers: nothing may crash, a choice offers options, an
// approval's replies split into steps, and the tool readers agree with the detector about their screens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/AgyScreen.h"
#include "domain/GrokPanel.h"
#include "domain/RequestDetector.h"
#include "domain/ToolChrome.h"
#include "domain/ToolProgress.h"

using namespace qv::domain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view screen(reinterpret_cast<const char*>(data), size);
  const RequestDetector detector;
  const auto request = detector.detect(screen);
  if (request) {
    if (const auto* choice = std::get_if<DetectedRequestCase::choice>(&*request);
        choice && choice->options.empty())
      std::abort();
    if (const auto* approval = std::get_if<DetectedRequestCase::approval>(&*request)) {
      for (const auto& step : ApprovalReplies::steps(approval->request.replies.approve))
        if (step.empty()) std::abort();
      // Every reader grades what it proposes by the same rule.
      if (detector.assessor.assess(approval->request.action) != approval->request.risk) std::abort();
    }
  }
  if (const auto panel = GrokPanel::read(screen); panel && panel->items.size() < 2) std::abort();
  if (const auto agy = AgyScreen::read(screen); agy && agy->panel && agy->panel->items.size() < 2)
    std::abort();
  (void)ToolProgressReader::read(screen);
  (void)ToolProgressReader::messageBeforeQuestion(screen);
  (void)ToolChrome::trimmingTrailer(screen);
  (void)RiskAssessor::standard().explain(screen);
  return 0;
}
