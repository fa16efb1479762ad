// Texts of access records as the owner reads them, and the tab-separated export.
#include "Velmoran/model/AccessJournalExport.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "AgentCore/OperationNaming.h"

namespace qv::app {

namespace {

constexpr wire::MessageType localCopyReport{0x0308};
constexpr std::string_view separator = " \u00B7 ";

std::string sharingTargetName(const std::string& target) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"com.apple.UIKit.activity.AirDrop", "AirDrop"},
      {"com.apple.UIKit.activity.Mail", "Mail"},
      {"com.apple.UIKit.activity.Message", "Messages"},
      {"com.apple.UIKit.activity.CopyToPasteboard", "Clipboard"},
      {"com.apple.UIKit.activity.SaveToCameraRoll", "Photos"},
      {"com.apple.DocumentManagerUICore.SaveToFiles", "Files"},
  };
  auto found = names.find(target);
  return found == names.end() ? target : found->second;
}

}  // namespace

std::optional<std::string> accessSubjectSummary(const agent::AccessSubject& subject, const WorkspaceNames& workspaceNames) {
  std::vector<std::string> items;
  if (subject.workspace) {
    std::string place;
    auto named = workspaceNames.find(*subject.workspace);
    if (!workspaceNames.empty() && named != workspaceNames.end()) {
      place = named->second;
    } else {
      place = subject.workspace->substr(0, 8);
    }
    if (subject.path) place += " \u203A " + *subject.path;
    items.push_back(std::move(place));
  } else if (subject.path) {
    items.push_back(*subject.path);
  }
  if (auto detail = subject.readableDetail()) {
    if (subject.kind == "shared") {
      items.push_back("\u2192 " + sharingTargetName(*detail));
    } else if (subject.kind == "removedAll") {
      items.push_back(*detail + " items");
    } else {
      items.push_back(*detail);
    }
  }
  if (subject.bytes) items.push_back(fileByteCountText(*subject.bytes));
  if (subject.location) {
    std::string location = fmt::format("{:.5f}, {:.5f}", subject.location->latitude, subject.location->longitude);
    if (subject.location->accuracy) location += fmt::format(" \u00B1{:.0f} m", std::round(*subject.location->accuracy));
    items.push_back(std::move(location));
  }
  if (items.empty()) return std::nullopt;
  std::string line = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) line += std::string(separator) + items[i];
  return line;
}

std::string accessOperationText(const agent::AccessRecord& record) {
  std::optional<std::string> kind = record.subject ? record.subject->kind : std::nullopt;
  if (record.operation == localCopyReport) {
    if (kind == "saved") return "A copy was saved on the device";
    if (kind == "shared") return "A copy was sent to another app";
    if (kind == "removed") return "A copy was deleted from the device";
    if (kind == "removedAll") return "What was saved of the workspace was erased";
    return "A report about a copy on the device";
  }
  return agent::OperationNaming::title(record.operation, kind);
}

std::string accessOutcomeJournalText(const agent::AccessOutcome& outcome) {
  if (std::holds_alternative<agent::AccessOutcomeCase::succeeded>(outcome)) return "done";
  if (std::holds_alternative<agent::AccessOutcomeCase::denied>(outcome)) return "refused: no right";
  if (std::holds_alternative<agent::AccessOutcomeCase::unsupported>(outcome)) return "the operation is unknown";
  return "error: " + agent::OperationNaming::reason(std::get<agent::AccessOutcomeCase::failed>(outcome).code);
}

std::string accessOutcomeText(const agent::AccessOutcome& outcome) {
  const auto* failed = std::get_if<agent::AccessOutcomeCase::failed>(&outcome);
  return accessOutcomeJournalText(outcome) + (failed ? " (" + failed->code + ")" : std::string());
}

std::string accessProvenanceText(agent::AccessProvenance provenance) {
  return provenance == agent::AccessProvenance::claimed ? "as the device said" : "observed";
}

std::string accessDeviceText(const agent::AccessRecord& record) {
  if (record.deviceName) return *record.deviceName;
  if (record.device) return record.device->rawValue;
  return "agent";
}

std::string accessSubjectText(const std::optional<agent::AccessSubject>& subject, const WorkspaceNames& workspaceNames) {
  if (!subject) return {};
  std::vector<std::string> parts;
  if (auto line = accessSubjectSummary(*subject, workspaceNames)) parts.push_back(std::move(*line));
  if (auto key = subject->referenceKey()) parts.push_back(std::move(*key));
  if (parts.empty()) return {};
  return parts.size() == 1 ? parts[0] : parts[0] + std::string(separator) + parts[1];
}

std::string fileByteCountText(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  std::string sign = bytes < 0 ? "-" : "";
  double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000) return sign + fmt::format("{} {}", static_cast<std::int64_t>(magnitude), magnitude == 1 ? "byte" : "bytes");
  static constexpr std::string_view units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  magnitude /= 1000;
  while (magnitude >= 999.5 && unit + 1 < std::size(units)) {
    magnitude /= 1000;
    ++unit;
  }
  std::string number = unit == 0 ? fmt::format("{:.0f}", magnitude)
                                 : fmt::format("{:.{}f}", magnitude, unit == 1 ? 1 : 2);
  // No trailing zeros after the decimal point.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return sign + number + " " + std::string(units[unit]);
}

std::string exportCell(std::string_view text) {
  std::string cell;
  // A spreadsheet also reads a formula after a leading tab or carriage return.
  if (!text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' ||
                        text.front() == '@' || text.front() == '\t' || text.front() == '\r')) {
    cell = "'";
  }
  cell += text;
  if (cell.find_first_of("\t\n\r\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string accessJournalExportText(const std::vector<agent::AccessRecord>& records, const WorkspaceNames& workspaceNames,
                                    const DateFormatting& formatDate) {
  std::string text(AccessJournalExport::header);
  for (const auto& record : records) {
    const std::string cells[] = {
        formatDate(record.occurredAt),
        accessDeviceText(record),
        accessOperationText(record),
        accessOutcomeText(record.outcome),
        accessProvenanceText(record.provenance),
        accessSubjectText(record.subject, workspaceNames),
        std::to_string(record.repeats),
    };
    text += '\n';
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      if (i > 0) text += '\t';
      text += exportCell(cells[i]);
    }
  }
  return text;
}

}  // namespace qv::app
