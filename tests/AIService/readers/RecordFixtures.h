// Reading the readers' fixture records, and writing records piece by piece as a tool would.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AIService/readers/ConversationRecord.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai::testing {

inline std::string fixtureText(const std::string& name) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  std::filesystem::path root = source != nullptr ? source : ".";
  std::ifstream in(root / "tests/AIService/readers/fixtures" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline void appendTo(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// The case name of each entry, for comparing a transcript's shape.
inline std::string kindOf(const domain::TranscriptEntry& entry) {
  static const char* names[] = {"user", "assistant", "call", "output", "approval", "notice", "change", "question", "task"};
  return names[entry.index()];
}

inline std::vector<std::string> kindsOf(const std::vector<domain::TranscriptEntry>& entries) {
  std::vector<std::string> kinds;
  for (const auto& entry : entries) kinds.push_back(kindOf(entry));
  return kinds;
}

// Everything a reader made of a record, the latest version of each entry in first-seen order.
inline std::vector<domain::TranscriptEntry> merged(const std::vector<std::vector<domain::TranscriptEntry>>& batches) {
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& batch : batches)
    for (const auto& entry : batch) {
      auto same = std::ranges::find_if(entries, [&](const auto& held) { return domain::entryID(held) == domain::entryID(entry); });
      if (same != entries.end()) *same = entry;
      else entries.push_back(entry);
    }
  return entries;
}

}  // namespace qv::ai::testing
