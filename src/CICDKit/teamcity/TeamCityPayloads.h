// The TeamCity REST answers the pipeline provider reads, decode-only and narrowed by the provider's field
// selectors. Absent and null read as none; a member of the wrong type fails the whole document, except a
// change's id, which takes a number or a text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd::teamcity {

struct TeamCityUser {
  std::optional<std::string> username;
  std::optional<std::string> name;
};
QV_RECORD(TeamCityUser, username, name)

struct TeamCityCanceledInfo {
  std::optional<TeamCityUser> user;
  std::optional<std::string> timestamp;
};
QV_RECORD(TeamCityCanceledInfo, user, timestamp)

struct TeamCityTrigger {
  std::optional<std::string> type;
  std::optional<TeamCityUser> user;
};
QV_RECORD(TeamCityTrigger, type, user)

struct TeamCityRevision {
  std::optional<std::string> version;
};
QV_RECORD(TeamCityRevision, version)

struct TeamCityRevisionList {
  std::optional<std::vector<TeamCityRevision>> revision;
};
QV_RECORD(TeamCityRevisionList, revision)

struct TeamCityBuildList;

// A build configuration; its builds are the latest one when the provider asks for them.
struct TeamCityBuildType {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> projectId;
  std::optional<bool> paused;
  std::optional<std::string> webUrl;
  // Boxed: a build names its build configuration, which holds builds.
  std::optional<std::vector<TeamCityBuildList>> buildsBox;
  const TeamCityBuildList* builds() const { return buildsBox && !buildsBox->empty() ? &buildsBox->front() : nullptr; }
};
qv::DecodeResult decodeValue(const qv::Json& json, TeamCityBuildType& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

// Times stay the server's texts.
struct TeamCityBuild {
  std::optional<std::int64_t> id;
  std::optional<std::string> number;
  std::optional<std::string> status;
  std::optional<std::string> state;
  std::optional<std::string> branchName;
  std::optional<std::string> webUrl;
  std::optional<std::string> queuedDate;
  std::optional<std::string> startDate;
  std::optional<std::string> finishDate;
  std::optional<TeamCityCanceledInfo> canceledInfo;
  std::optional<TeamCityTrigger> triggered;
  std::optional<TeamCityRevisionList> revisions;
  std::optional<TeamCityBuildType> buildType;
};
QV_RECORD(TeamCityBuild, id, number, status, state, branchName, webUrl, queuedDate, startDate, finishDate,
          canceledInfo, triggered, revisions, buildType)

struct TeamCityBuildList {
  std::optional<std::vector<TeamCityBuild>> build;
};
QV_RECORD(TeamCityBuildList, build)

struct TeamCityBuildTypeList {
  std::optional<std::vector<TeamCityBuildType>> buildType;
};
QV_RECORD(TeamCityBuildTypeList, buildType)

struct TeamCityProject {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> parentProjectId;
};
QV_RECORD(TeamCityProject, id, name, parentProjectId)

struct TeamCityProjectList {
  std::optional<std::vector<TeamCityProject>> project;
};
QV_RECORD(TeamCityProjectList, project)

struct TeamCityBranch {
  std::optional<std::string> name;
  std::optional<bool> isDefault;
};
QV_RECORD_FIELDS(TeamCityBranch, qv::field("name", &TeamCityBranch::name),
                 qv::field("default", &TeamCityBranch::isDefault))
QV_CHECK_RECORD(TeamCityBranch, name, isDefault)

struct TeamCityBranchList {
  std::optional<std::vector<TeamCityBranch>> branch;
};
QV_RECORD(TeamCityBranchList, branch)

// The specification text of a parameter.
struct TeamCityPropertyType {
  std::optional<std::string> rawValue;
};
QV_RECORD(TeamCityPropertyType, rawValue)

struct TeamCityProperty {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<TeamCityPropertyType> type;
  std::optional<bool> inherited;
};
QV_RECORD(TeamCityProperty, name, value, type, inherited)

struct TeamCityPropertyList {
  std::optional<std::vector<TeamCityProperty>> property;
};
QV_RECORD(TeamCityPropertyList, property)

struct TeamCityBuildProperties {
  std::optional<TeamCityPropertyList> properties;
};
QV_RECORD(TeamCityBuildProperties, properties)

// A number is taken as its decimal text; anything but a number or a text leaves the id empty.
struct TeamCityChange {
  std::optional<std::string> id;
};
qv::DecodeResult decodeValue(const qv::Json& json, TeamCityChange& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

struct TeamCityChangeList {
  std::optional<std::vector<TeamCityChange>> change;
};
QV_RECORD(TeamCityChangeList, change)

struct TeamCityRerunSource {
  std::optional<std::string> branchName;
  std::optional<TeamCityPropertyList> properties;
  std::optional<TeamCityChangeList> lastChanges;
};
QV_RECORD(TeamCityRerunSource, branchName, properties, lastChanges)

struct TeamCityApprovalUser {
  std::optional<std::string> username;
  std::optional<std::string> name;
};
QV_RECORD(TeamCityApprovalUser, username, name)

struct TeamCityApprovalUsers {
  std::optional<std::vector<TeamCityApprovalUser>> user;
};
QV_RECORD(TeamCityApprovalUsers, user)

struct TeamCityApprovalGroup {
  std::optional<std::string> name;
};
QV_RECORD(TeamCityApprovalGroup, name)

struct TeamCityUserApproval {
  std::optional<TeamCityApprovalUser> user;
  std::optional<bool> approved;
};
QV_RECORD(TeamCityUserApproval, user, approved)

struct TeamCityGroupApproval {
  std::optional<TeamCityApprovalGroup> group;
  std::optional<std::int64_t> requiredApprovalsCount;
  std::optional<TeamCityApprovalUsers> currentlyApprovedBy;
};
QV_RECORD(TeamCityGroupApproval, group, requiredApprovalsCount, currentlyApprovedBy)

struct TeamCityUserApprovals {
  std::optional<std::vector<TeamCityUserApproval>> userApproval;
};
QV_RECORD(TeamCityUserApprovals, userApproval)

struct TeamCityGroupApprovals {
  std::optional<std::vector<TeamCityGroupApproval>> groupApproval;
};
QV_RECORD(TeamCityGroupApprovals, groupApproval)

struct TeamCityApprovalInfo {
  std::optional<std::string> status;
  std::optional<bool> canBeApprovedByCurrentUser;
  std::optional<TeamCityUserApprovals> userApprovals;
  std::optional<TeamCityGroupApprovals> groupApprovals;
};
QV_RECORD(TeamCityApprovalInfo, status, canBeApprovedByCurrentUser, userApprovals, groupApprovals)

struct TeamCityHref {
  std::optional<std::string> href;
};
QV_RECORD(TeamCityHref, href)

struct TeamCityFiles;

// A file, or a folder with its children.
struct TeamCityFile {
  std::optional<std::string> name;
  std::optional<std::string> fullName;
  std::optional<std::int64_t> size;
  std::optional<TeamCityHref> content;
  // Boxed: a folder's children are files again.
  std::optional<std::vector<TeamCityFiles>> childrenBox;
};
qv::DecodeResult decodeValue(const qv::Json& json, TeamCityFile& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

struct TeamCityFiles {
  std::optional<std::vector<TeamCityFile>> file;
};
QV_RECORD(TeamCityFiles, file)

// A whole answer as one of the documents above; malformedResponse with the JSON path of the first member
// that failed. Instantiated in TeamCityPayloads.cpp.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes& body);

}  // namespace qv::cicd::teamcity
