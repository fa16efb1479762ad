// The composed agent with the real pinned tools in its terminals, pointed at the model stub: the test's
// home and PATH exported to the agent's terminals, the stub's script, and readers of a terminal's screen
// and a transcript stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "../../AIService/InteractiveTools.h"
#include "RunningAgentAI.h"
#include "TerminalService/TerminalSessions.h"
#include "contracts/AITranscriptContracts.h"
#include "support/PinnedAITools.h"
#include "support/ScriptPeer.h"

namespace qv::app {

class RunningAgentAILive : public RunningAgentAI {
 protected:
  void SetUp() override {
    // Found from the owner's home, before the test's own takes its place.
    const auto refused = test::realToolRunRefused();
    const auto found = test::pinnedAIToolsBin();
    RunningAgentAI::SetUp();
    if (refused) GTEST_SKIP() << *refused;
    bin = *found;
  }
  void TearDown() override {
    RunningAgentAI::TearDown();
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // The agent's terminals inherit this process's environment.
  void exportVariable(const std::string& name, const std::string& value) {
    if (!saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The stub answering the tool's endpoint with `steps`, and the tool pointed at it.
  void serve(const test::InteractiveTool& tool, const nlohmann::json& steps) {
    serveScript(tool, nlohmann::json{{tool.api, steps}});
  }
  // The same with the stub's whole script (for its "aside" too).
  void serveScript(const test::InteractiveTool& tool, const nlohmann::json& script) {
    const auto file = home.path() / "script.json";
    std::ofstream(file) << script.dump();
    stub = std::make_unique<test::ScriptPeer>(test::testSourceFolder() / "tests/support/model_stub.py",
                                              std::vector<std::string>{"0", file.string(), (home.path() / "requests.log").string()});
    const std::string port = stub->greeting().substr(stub->greeting().find(' ') + 1);
    exportVariable("PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin");
    // A login shell takes the system's PATH: the test's own start file puts the tools back in front.
    std::ofstream(home.path() / ".profile") << "export PATH=\"" << bin.string() << ":$PATH\"\n";
    for (const auto& [name, value] : tool.environment(port)) exportVariable(name, value);
    if (!tool.settingsFile.empty()) {
      const auto settings = home.path() / tool.settingsFile;
      std::filesystem::create_directories(settings.parent_path());
      std::ofstream(settings) << tool.settings;
    }
  }
  // What the agent terminal shows now, its last 16 KiB.
  std::string screen(const Uuid& terminal) {
    auto terminals = runtime->composition().terminals;
    const auto output = background.await(terminals->recentOutput(domain::TerminalSessionID{terminal}, 16384));
    return std::string(output.asText());
  }
  // Reads the transcript stream until an entry holds `text` or nothing came for a while; what was read
  // goes to `seen`, one "kind: text" line per entry. The entry found, or none.
  std::optional<contracts::TranscriptEntryDTO> entryShowing(testing::SimulatedStream& stream, const std::string& text,
                                                            std::string& seen) {
    using namespace std::chrono_literals;
    for (int items = 0; items < 500; ++items) {
      auto entry = devices.await(stream.nextItem<contracts::TranscriptEntryDTO>(30s), 40s);
      if (!entry || !*entry) return std::nullopt;
      const auto& shown = **entry;
      const auto words = shown.approval ? shown.approval->description : shown.text.value_or(shown.name.value_or(""));
      seen += std::string(qv::rawValue(shown.kind)) + ": " + words + "\n";
      if (words.find(text) != std::string::npos) return shown;
    }
    return std::nullopt;
  }
  bool shows(testing::SimulatedStream& stream, const std::string& text, std::string& seen) {
    return entryShowing(stream, text, seen).has_value();
  }

  std::filesystem::path bin;
  std::unique_ptr<test::ScriptPeer> stub;
  std::map<std::string, std::optional<std::string>> saved;
};

}  // namespace qv::app
