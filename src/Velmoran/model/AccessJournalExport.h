// The owner's texts of access-journal records and the tab-separated export of a filtered journal.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "core/Time.h"

namespace qv::app {

// Workspace identifier text (upper-case UUID) to display name.
using WorkspaceNames = std::map<std::string, std::string>;
using DateFormatting = std::function<std::string(Timestamp)>;

struct AccessJournalExport {
  static constexpr std::int64_t rowLimit = 100000;
  static constexpr std::string_view fileName = "access-journal.tsv";
  static constexpr std::string_view header = "Time\tDevice\tOperation\tOutcome\tFrom\tSubject\tRepeats";
};

// The operation's title; device reports about local copies are told by their kind.
std::string accessOperationText(const agent::AccessRecord& record);
// "done", "refused: no right", "the operation is unknown" or "error: <reason> (<code>)".
std::string accessOutcomeText(const agent::AccessOutcome& outcome);
// "observed" or "as the device said".
std::string accessProvenanceText(agent::AccessProvenance provenance);
// The device's name, else its identifier, else "agent".
std::string accessDeviceText(const agent::AccessRecord& record);
// The subject line and the reference key joined with " · "; empty without either.
std::string accessSubjectText(const std::optional<agent::AccessSubject>& subject, const WorkspaceNames& workspaceNames);
// "Zero KB", "1 byte", "512 bytes", "3 KB", "1.5 MB", "2.25 GB": decimal units as file sizes are shown.
std::string fileByteCountText(std::int64_t bytes);

// One cell made safe for a spreadsheet: a leading "=", "+", "-", "@", tab or carriage return is preceded
// by an apostrophe, and
// a cell holding a tab, a line break or a double quote is put between double quotes with its quotes
// doubled, so no device-supplied text can split a row or run as a formula.
std::string exportCell(std::string_view text);

// The header and one line per record, seven cells each, lines joined by line feeds with none after the
// last line.
std::string accessJournalExportText(const std::vector<agent::AccessRecord>& records, const WorkspaceNames& workspaceNames,
                                    const DateFormatting& formatDate);

}  // namespace qv::app
