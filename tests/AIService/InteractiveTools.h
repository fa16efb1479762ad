// The pinned interactive tools the live tests run on a pseudo-terminal against the model stub: how each is
// pointed at the stub, what it shows when ready and while it asks, and the profiles written for it.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolScreens.h"

namespace qv::test {

// A step of the stub's model running a shell command that makes `made`, by the tool's own name for its
// shell tool.
inline nlohmann::json touchStep(const std::string& shellTool, const std::filesystem::path& made) {
  return {{"text", "Running it."}, {"tool", shellTool}, {"input", {{"command", "touch " + made.string()}}}};
}

// What differs between the interactive tools: how each is pointed at the stub, and what it shows once it
// takes the answer to its question (keys typed while it is still drawing the question are lost).
struct InteractiveTool {
  std::string executable;
  // The stub's list of steps the tool's endpoint takes.
  std::string api;
  std::string shellTool;
  // Shown, and then no longer any of `starting`, once its prompt takes a task.
  std::vector<std::string> ready;
  std::vector<std::string> starting;
  // The settings file in the tool's home that chooses its key as the way in (none when empty), and its
  // contents.
  std::string settingsFile;
  std::string settings;
  // What points it at the stub listening on `port`.
  std::map<std::string, std::string> (*environment)(const std::string& port);
  // Shown once the question is whole; a tool that keeps drawing while it asks (a spinner) shows it only
  // once it reads the answer, another reads it once it stops drawing.
  std::string answerable;
  bool drawsWhileAsking;
  // A profile written for the tool (none when empty), and what its approval's description holds.
  std::string profile;
  std::string profileAsks;
};

inline const InteractiveTool qwen{
    "qwen",
    "chat",
    "run_shell_command",
    {"Type your message", "? for shortcuts"},
    {"Initializing"},
    ".qwen/settings.json",
    R"({"security":{"auth":{"selectedType":"openai"}}})",
    [](const std::string& port) -> std::map<std::string, std::string> {
      return {{"OPENAI_BASE_URL", "http://127.0.0.1:" + port + "/v1"},
              {"OPENAI_API_KEY", "sk-test-stub"},
              {"OPENAI_MODEL", "stub-model"}};
    },
    "Waiting for user confirmation",
    true,
    qwenProfile,
    "Waiting for user confirmation"};
inline const InteractiveTool gemini{
    "gemini",
    "gemini",
    "run_shell_command",
    {"Type your message", "? for shortcuts"},
    {"Initializing"},
    ".gemini/settings.json",
    R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})",
    [](const std::string& port) -> std::map<std::string, std::string> {
      return {{"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:" + port},
              {"GEMINI_API_KEY", "stub-key"},
              // The throw-away working folder is trusted without the tool's first-run question.
              {"GEMINI_CLI_TRUST_WORKSPACE", "true"},
              {"COLORTERM", "truecolor"}};
    },
    "No, suggest changes",
    false,
    geminiProfile,
    "Shell"};
// Its list of answers takes the arrow keys, Return and Esc only.
inline const InteractiveTool grok{
    "grok",
    "chat",
    "bash",
    {"Ask me anything"},
    {},
    {},
    {},
    [](const std::string& port) -> std::map<std::string, std::string> {
      return {{"GROK_BASE_URL", "http://127.0.0.1:" + port + "/v1"},
              {"GROK_API_KEY", "xai-stub"},
              {"GROK_MODEL", "stub-model"}};
    },
    "Do you want to proceed with this operation?",
    false,
    {},
    {}};

// Failures name the tool rather than dump its bytes.
inline void PrintTo(const InteractiveTool& tool, std::ostream* out) {
  *out << tool.executable;
}

}  // namespace qv::test
