// Antigravity's step databases as record lines: each new or changed step decoded from its protocol-buffer
// payload into one JSON line, then the subagents' descriptors and their own steps between owner markers.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <system_error>

#include "AIService/readers/AgyRecordReader.h"
#include "AIService/readers/Protobuf.h"
#include "AIService/readers/RecordText.h"
#include "AIService/readers/SubagentRecordFiles.h"
#include "AIService/records/detail/ReadOnlyDatabase.h"
#include "AIService/records/detail/StoreFiles.h"
#include "core/Bytes.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view listingQuery = "SELECT idx, step_type, status, length(step_payload) FROM steps ORDER BY idx";
constexpr std::string_view payloadQuery = "SELECT step_payload FROM steps WHERE idx = ?1";
constexpr const char* subagentDescriptorType = "quorvantel_agy_subagent";
// A descriptor is a few hundred bytes; a larger file is not one.
constexpr std::size_t descriptorLimit = 1 << 20;

enum StoredStepType : std::int32_t {
  storedUserInput = 14,
  storedPlannerResponse = 15,
  storedSystemMessage = 101,
  storedToolResult = 132
};

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> path(std::initializer_list<std::uint64_t> numbers, ProtobufBytes message) {
  return protobufPath(numbers, message);
}

// A length-delimited field read as UTF-8; none when absent or not valid UTF-8.
std::optional<std::string> textField(std::initializer_list<std::uint64_t> numbers, ProtobufBytes message) {
  auto bytes = path(numbers, message);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!text::isValidUtf8(text)) return std::nullopt;
  return text;
}

void forEachRepeated(std::uint64_t number, ProtobufBytes message, const std::function<void(ProtobufBytes)>& visit) {
  protobufFields(message, [&](std::uint64_t field, int wireType, std::uint64_t, ProtobufBytes payload) {
    if (field == number && wireType == 2) visit(payload);
  });
}

void addUserInput(json& line, ProtobufBytes payload) {
  auto input = path({19}, payload);
  if (!input) return;
  if (auto said = textField({2}, *input)) line["text"] = *said;
  json images = json::array();
  forEachRepeated(9, *input, [&](ProtobufBytes item) {
    auto mime = textField({1}, item);
    auto data = path({2}, item);
    if (!mime || !mime->starts_with("image/") || !data || data->empty()) return;
    images.push_back({{"mimeType", *mime}, {"data", base64Encode(*data)}});
  });
  if (!images.empty()) line["images"] = std::move(images);
}

void addPlannerResponse(json& line, ProtobufBytes payload) {
  auto response = path({20}, payload);
  if (!response) return;
  if (auto said = textField({1}, *response)) line["text"] = *said;
  json calls = json::array();
  forEachRepeated(7, *response, [&](ProtobufBytes call) {
    calls.push_back({{"id", textField({1}, call).value_or("")},
                     {"name", textField({2}, call).value_or("")},
                     {"args", textField({3}, call).value_or("")}});
  });
  if (!calls.empty()) line["calls"] = std::move(calls);
}

void addSystemMessage(json& line, ProtobufBytes payload) {
  auto message = path({114}, payload);
  if (!message) return;
  json fields = json::object();
  const auto add = [&](const char* key, std::optional<std::string> value) {
    if (value) fields[key] = std::move(*value);
  };
  add("kind", textField({3}, *message));
  add("sender", textField({4, 3}, *message));
  add("content", textField({4, 4}, *message));
  add("about", textField({4, 12, 4}, *message));
  if (!fields.empty()) line["message"] = std::move(fields);
}

void addToolResult(json& line, ProtobufBytes payload) {
  if (auto result = path({140}, payload)) {
    json arguments = json::object();
    forEachRepeated(1, *result, [&](ProtobufBytes argument) {
      if (auto name = textField({1}, argument)) arguments[*name] = textField({2}, argument).value_or("");
    });
    if (!arguments.empty()) line["args"] = std::move(arguments);
    if (auto output = textField({2, 1}, *result)) line["output"] = *output;
    if (auto command = path({2, 3, 10, 3}, *result)) {
      if (auto output = textField({4}, *command)) line["commandOutput"] = *output;
      // Read as signed: a negative code comes as the ten-byte varint of its two's complement.
      line["exitCode"] = static_cast<std::int64_t>(protobufVarint(3, *command).value_or(0));
    }
  }
  if (auto error = textField({31, 2}, payload); error && !error->empty()) line["error"] = *error;
}

// One step as its line; none when it cannot be written as JSON.
std::optional<std::string> stepLine(std::int64_t idx, std::int32_t type, std::int32_t status, const Bytes& payload,
                                    const std::string& conversation) {
  json line = {{"conversation", conversation}, {"idx", idx}, {"type", type}, {"status", status}};
  if (auto time = path({5, 1}, payload)) {
    const auto seconds = protobufVarint(1, *time).value_or(0);
    const auto nanoseconds = protobufVarint(2, *time).value_or(0);
    line["at"] = static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
  }
  switch (type) {
    case storedUserInput: addUserInput(line, payload); break;
    case storedPlannerResponse: addPlannerResponse(line, payload); break;
    case storedSystemMessage: addSystemMessage(line, payload); break;
    case storedToolResult: addToolResult(line, payload); break;
    default: break;
  }
  try {
    return line.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The steps of one conversation database: each handed on when first seen and again whenever its status
// or payload length changes.
class StepReader {
 public:
  StepReader(fs::path database, std::string conversation)
      : database_(std::move(database)), conversation_(std::move(conversation)) {}

  RecordLines read() {
    std::shared_ptr<detail::ReadOnlyDatabase> database;
    std::unique_ptr<detail::ReadOnlyStatement> listing;
    for (auto open : {&detail::ReadOnlyDatabase::open, &detail::ReadOnlyDatabase::openImmutable}) {
      listing.reset();
      database = open(database_);
      if (database && (listing = database->prepare(listingQuery))) break;
    }
    if (!listing) return {};
    struct Row {
      std::int64_t idx;
      std::int32_t type;
      Seen seen;
    };
    std::vector<Row> rows;
    while (listing->step()) {
      auto idx = listing->integer(0);
      if (!idx) continue;
      rows.push_back({*idx, static_cast<std::int32_t>(listing->integer(1).value_or(0)),
                      {static_cast<std::int32_t>(listing->integer(2).value_or(0)),
                       static_cast<std::int32_t>(listing->integer(3).value_or(0))}});
    }
    RecordLines result;
    for (const auto& [idx, _] : seen_)
      if (std::ranges::none_of(rows, [&](const Row& row) { return row.idx == idx; })) {
        seen_.clear();
        result.restarted = true;
        break;
      }
    for (const auto& row : rows) {
      if (auto known = seen_.find(row.idx); known != seen_.end() && known->second == row.seen) continue;
      auto payload = payloadOf(*database, row.idx);
      if (!payload) continue;
      seen_[row.idx] = row.seen;
      if (auto line = stepLine(row.idx, row.type, row.seen.status, *payload, conversation_))
        result.lines.push_back(std::move(*line));
    }
    return result;
  }

  // Every step is handed on again at the next read.
  void forget() { seen_.clear(); }

 private:
  struct Seen {
    std::int32_t status = 0;
    std::int32_t length = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };

  // The payload of one step; no bytes for a null or empty one, none when it cannot be read.
  static std::optional<Bytes> payloadOf(detail::ReadOnlyDatabase& database, std::int64_t idx) {
    auto statement = database.prepare(payloadQuery);
    if (!statement || !statement->bindInteger(1, idx) || !statement->step()) return std::nullopt;
    auto blob = statement->blob(0);
    if (!blob) return Bytes{};
    return Bytes(blob->begin(), blob->end());
  }

  fs::path database_;
  std::string conversation_;
  std::map<std::int64_t, Seen> seen_;
};

class AgyRecordSource final : public ConversationRecordSource {
 public:
  AgyRecordSource(fs::path database, std::string conversation)
      : database_(database), conversation_(conversation), steps_(std::move(database), std::move(conversation)) {}

  RecordLines readNewLines() override {
    auto result = steps_.read();
    if (result.restarted) {
      descriptors_.clear();
      // The reader starts again with the main conversation, so the subagents' steps must come again too.
      for (auto& [_, subagent] : subagents_) subagent.forget();
    }
    readSubagents(result.lines);
    return result;
  }

 private:
  void readSubagents(std::vector<std::string>& lines) {
    if (!isPlainName(conversation_)) return;
    const auto tool = database_.parent_path().parent_path();
    const auto folder = tool / "brain" / conversation_ / ".system_generated" / "subagents";
    for (const auto& name : sortedEntryNames(folder)) {
      if (!name.ends_with(".json")) continue;
      std::error_code error;
      if (!fs::is_regular_file(folder / name, error)) continue;
      auto bytes = detail::readHead(folder / name, descriptorLimit);
      auto descriptor = bytes ? jsonObject(std::string_view(*bytes)) : std::nullopt;
      if (!descriptor || descriptor->empty()) continue;
      // The id names the subagent's database file, so it must be one plain name.
      auto id = RecordJSON::text(*descriptor, "conversationId");
      if (!id || !isPlainName(*id)) continue;
      if (auto known = descriptors_.find(*id); known == descriptors_.end() || known->second != *bytes) {
        descriptors_[*id] = *bytes;
        const auto* about = RecordJSON::object(*descriptor, "subagentDescriptor");
        json line = {{"type", subagentDescriptorType},
                     {"id", *id},
                     {"state", RecordJSON::text(*descriptor, "state").value_or("")},
                     {"role", about != nullptr ? RecordJSON::text(*about, "role").value_or("") : ""}};
        lines.push_back(line.dump());
      }
      auto subagent = subagents_.find(*id);
      if (subagent == subagents_.end())
        subagent = subagents_.try_emplace(*id, tool / "conversations" / (*id + ".db"), *id).first;
      appendOwnedSection(lines, *id, subagent->second.read().lines);
    }
  }

  fs::path database_;
  std::string conversation_;
  StepReader steps_;
  std::map<std::string, StepReader> subagents_;
  std::map<std::string, std::string> descriptors_;
};

}  // namespace

std::optional<fs::path> AgyRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  if (!isPlainName(key)) return std::nullopt;
  auto database = process.home() / ".gemini/antigravity-cli/conversations" / (key + ".db");
  std::error_code error;
  if (!fs::is_regular_file(database, error)) return std::nullopt;
  return database;
}

std::unique_ptr<ConversationRecordSource> AgyRecord::makeSource(const fs::path& url, const std::string& key) const {
  return std::make_unique<AgyRecordSource>(url, key);
}

}  // namespace qv::ai
