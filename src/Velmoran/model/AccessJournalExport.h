// The owner's texts of access-journal records and the tab-separated export of a filtered journal.
#pragma once

#include <functional>
#include <map>
#include <optional>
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
// "done", "refused: no right", "the operation is unknown" or "error: <reason>", as a journal row reads.
std::string accessOutcomeJournalText(const agent::AccessOutcome& outcome);
// The same with the code of a failure after it: "error: <reason> (<code>)", as the export writes it.
std::string accessOutcomeText(const agent::AccessOutcome& outcome);
// "observed" or "as the device said".
std::string accessProvenanceText(agent::AccessProvenance provenance);
// The device's name, else its identifier, else "agent".
std::string accessDeviceText(const agent::AccessRecord& record);
// Where, what, how much and from where: the workspace's name (or its identifier's first 8 characters) and
// the path, the detail (a share target by name, a count of items), the size and the stated place, joined
// with " · "; none when the subject has none of them.
std::optional<std::string> accessSubjectSummary(const agent::AccessSubject& subject, const WorkspaceNames& workspaceNames);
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
