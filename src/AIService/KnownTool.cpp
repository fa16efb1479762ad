// Task delivery, the built-in catalogue and the JSON form of known tools.
#include "AIService/KnownTool.h"

#include "AIService/detail/JSONMembers.h"
#include "AIService/detail/KnownToolCoding.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Delivery = TaskDeliveryCase;

std::vector<std::string> taskArguments(const TaskDelivery& delivery, std::string_view task) {
  const auto trimmed = text::trimSpacesAndNewlines(task);
  if (const auto* subcommand = std::get_if<Delivery::subcommand>(&delivery)) {
    if (trimmed.empty()) return {subcommand->subcommand};
    return {subcommand->subcommand, trimmed};
  }
  if (trimmed.empty()) return {};
  if (std::holds_alternative<Delivery::positional>(delivery)) return {trimmed};
  if (const auto* flag = std::get_if<Delivery::flag>(&delivery)) return {flag->flag, trimmed};
  return {};
}

KnownTool KnownTool::make(std::string id, std::string displayName, std::optional<std::string> executable,
                          TaskDelivery delivery) {
  auto command = executable.value_or(id);
  return KnownTool{std::move(id), std::move(displayName), std::move(command), std::move(delivery)};
}

const std::vector<KnownTool>& builtInKnownTools() {
  static const std::vector<KnownTool> tools = [] {
    std::vector<KnownTool> list;
    auto add = [&](const char* id, const char* name, TaskDelivery delivery) {
      list.push_back(KnownTool::make(id, name, std::nullopt, std::move(delivery)));
    };
    add("claude", "Claude Code", Delivery::positional{});
    add("codex", "Codex CLI", Delivery::positional{});
    add("gemini", "Gemini CLI", Delivery::positional{});
    add("cursor-agent", "Cursor Agent", Delivery::positional{});
    add("amp", "Amp", Delivery::positional{});
    add("opencode", "opencode", Delivery::subcommand{"run"});
    add("crush", "Crush", Delivery::subcommand{"run"});
    add("goose", "Goose", Delivery::subcommand{"run"});
    add("aider", "Aider", Delivery::flag{"--message"});
    add("qwen", "Qwen Code", Delivery::positional{});
    add("grok", "Grok Build", Delivery::positional{});
    add("agy", "Antigravity CLI", Delivery::flag{"--prompt-interactive"});
    add("droid", "Factory Droid", Delivery::positional{});
    return list;
  }();
  return tools;
}

namespace detail {

namespace {

json deliveryJSON(const TaskDelivery& delivery) {
  if (std::holds_alternative<Delivery::positional>(delivery)) return {{"positional", json::object()}};
  if (const auto* flag = std::get_if<Delivery::flag>(&delivery)) return {{"flag", {{"_0", flag->flag}}}};
  if (const auto* subcommand = std::get_if<Delivery::subcommand>(&delivery))
    return {{"subcommand", {{"_0", subcommand->subcommand}}}};
  return {{"interactive", json::object()}};
}

std::expected<TaskDelivery, std::string> deliveryFrom(const json& value) {
  if (!value.is_object()) return std::unexpected("delivery: expected an object");
  const char* found = nullptr;
  int count = 0;
  for (const char* name : {"positional", "flag", "subcommand", "interactive"}) {
    if (value.contains(name)) {
      found = name;
      ++count;
    }
  }
  if (count != 1) return std::unexpected("delivery: Invalid number of keys found, expected one.");
  const auto& inner = value.at(found);
  if (!inner.is_object()) return std::unexpected(std::string("delivery.") + found + ": expected an object");
  const std::string name = found;
  if (name == "positional") return Delivery::positional{};
  if (name == "interactive") return Delivery::interactive{};
  auto text = stringMember(inner, "_0");
  if (!text) return std::unexpected("delivery." + name + "._0: expected a string");
  if (name == "flag") return Delivery::flag{*text};
  return Delivery::subcommand{*text};
}

}  // namespace

json knownToolJSON(const KnownTool& tool) {
  return {{"id", tool.id},
          {"displayName", tool.displayName},
          {"executable", tool.executable},
          {"delivery", deliveryJSON(tool.delivery)}};
}

std::expected<KnownTool, std::string> knownToolFrom(const json& value) {
  if (!value.is_object()) return std::unexpected("expected an object");
  KnownTool tool;
  for (auto [key, field] : {std::pair{"id", &tool.id}, std::pair{"displayName", &tool.displayName},
                            std::pair{"executable", &tool.executable}}) {
    auto text = stringMember(value, key);
    if (!text) return std::unexpected(std::string(key) + ": expected a string");
    *field = std::move(*text);
  }
  const auto* delivery = member(value, "delivery");
  if (delivery == nullptr) return std::unexpected("delivery: missing");
  auto read = deliveryFrom(*delivery);
  if (!read) return std::unexpected(read.error());
  tool.delivery = std::move(*read);
  return tool;
}

}  // namespace detail

namespace KnownToolJSON {

std::string write(const KnownTool& tool) {
  return detail::knownToolJSON(tool).dump();
}

std::expected<KnownTool, std::string> read(std::string_view text) {
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("not JSON");
  return detail::knownToolFrom(parsed);
}

}  // namespace KnownToolJSON

}  // namespace qv::ai
