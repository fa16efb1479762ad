// The item mapping over parsed JSON, shared by the adapter and its text-taking entry points.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AIService/detail/JSONMembers.h"
#include "core/Time.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai::detail {

std::optional<domain::TranscriptEntry> startedEntry(const nlohmann::json& item, qv::Timestamp at);
std::optional<std::pair<std::string, std::string>> startedLabel(const nlohmann::json& item);
std::vector<domain::TranscriptEntry> completedEntries(const nlohmann::json& item, qv::Timestamp at);
std::string contentText(const nlohmann::json* content);

}  // namespace qv::ai::detail
