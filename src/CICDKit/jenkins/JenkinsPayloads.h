// The Jenkins answers the pipeline provider reads, decode-only: the remote-access API's documents narrowed
// by the provider's tree filters, and the stage interface of pipeline builds. Absent and null read as
// none; a member of the wrong type fails the whole document, except where a member is marked lenient.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd::jenkins {

struct JenkinsUser {
  std::optional<std::string> id;
  std::optional<std::string> fullName;
};
QV_RECORD(JenkinsUser, id, fullName)

// A parameter value as the server sent it: text, flag or number. A string spelling a number stays text.
struct JenkinsParameterValue {
  std::variant<std::string, bool, double> value;

  // Text as given; "true"/"false"; a whole number in the 64-bit range without fraction, else the
  // shortest text that reads back as the same double.
  std::string textValue() const;
};
qv::DecodeResult decodeValue(const qv::Json& json, JenkinsParameterValue& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

// A name and a value; a value that is no scalar leaves the value empty rather than failing.
struct JenkinsParameter {
  std::optional<std::string> name;
  std::optional<JenkinsParameterValue> value;
};
qv::DecodeResult decodeValue(const qv::Json& json, JenkinsParameter& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

struct JenkinsParameterDefinition {
  std::optional<std::string> name;
  std::optional<std::string> className;
  std::optional<std::string> type;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> choices;
  std::optional<JenkinsParameter> defaultParameterValue;

  // The last dotted component of "_class" (even an empty one), else of "type".
  std::string kindName() const;
};
QV_RECORD_FIELDS(JenkinsParameterDefinition, qv::field("name", &JenkinsParameterDefinition::name),
                 qv::field("_class", &JenkinsParameterDefinition::className),
                 qv::field("type", &JenkinsParameterDefinition::type),
                 qv::field("description", &JenkinsParameterDefinition::description),
                 qv::field("choices", &JenkinsParameterDefinition::choices),
                 qv::field("defaultParameterValue", &JenkinsParameterDefinition::defaultParameterValue))
QV_CHECK_RECORD(JenkinsParameterDefinition, name, className, type, description, choices, defaultParameterValue)

struct JenkinsProperty {
  std::optional<std::vector<JenkinsParameterDefinition>> parameterDefinitions;
};
QV_RECORD(JenkinsProperty, parameterDefinitions)

struct JenkinsCause {
  std::optional<std::string> shortDescription;
  std::optional<std::string> userId;
  std::optional<std::string> userName;
};
QV_RECORD(JenkinsCause, shortDescription, userId, userName)

struct JenkinsBranch {
  std::optional<std::string> name;
  std::optional<std::string> sha1;
};
QV_RECORD_FIELDS(JenkinsBranch, qv::field("name", &JenkinsBranch::name), qv::field("SHA1", &JenkinsBranch::sha1))
QV_CHECK_RECORD(JenkinsBranch, name, sha1)

struct JenkinsRevision {
  std::optional<std::string> sha1;
  std::optional<std::vector<JenkinsBranch>> branch;
};
QV_RECORD_FIELDS(JenkinsRevision, qv::field("SHA1", &JenkinsRevision::sha1),
                 qv::field("branch", &JenkinsRevision::branch))
QV_CHECK_RECORD(JenkinsRevision, sha1, branch)

// One entry of a build's actions, of whatever kind: used through the members it has.
struct JenkinsAction {
  std::optional<std::vector<JenkinsCause>> causes;
  std::optional<JenkinsRevision> lastBuiltRevision;
  std::optional<std::vector<JenkinsParameter>> parameters;
};
QV_RECORD(JenkinsAction, causes, lastBuiltRevision, parameters)

struct JenkinsArtifact {
  std::optional<std::string> fileName;
  std::optional<std::string> relativePath;
  std::optional<std::string> displayPath;
};
QV_RECORD(JenkinsArtifact, fileName, relativePath, displayPath)

// Times are the server's milliseconds.
struct JenkinsBuild {
  std::optional<std::int64_t> number;
  std::optional<std::string> url;
  std::optional<std::string> result;
  std::optional<bool> building;
  std::optional<double> timestamp;
  std::optional<double> duration;
  std::optional<std::string> displayName;
  std::optional<std::vector<JenkinsArtifact>> artifacts;
  std::optional<std::vector<JenkinsAction>> actions;
};
QV_RECORD(JenkinsBuild, number, url, result, building, timestamp, duration, displayName, artifacts, actions)

struct JenkinsBuildList {
  std::optional<std::vector<JenkinsBuild>> builds;
};
QV_RECORD(JenkinsBuildList, builds)

// A job, or a folder of jobs (then `jobs` is present, perhaps empty).
struct JenkinsNode {
  std::optional<std::string> name;
  std::optional<std::string> fullName;
  std::optional<std::string> url;
  std::optional<std::vector<JenkinsNode>> jobs;
  std::optional<bool> buildable;
  std::optional<std::vector<JenkinsProperty>> property;
  std::optional<JenkinsBuild> lastBuild;
};
QV_RECORD(JenkinsNode, name, fullName, url, jobs, buildable, property, lastBuild)

struct JenkinsStage {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<double> startTimeMillis;
  std::optional<double> durationMillis;
};
QV_RECORD(JenkinsStage, id, name, status, startTimeMillis, durationMillis)

struct JenkinsWorkflowRun {
  std::optional<std::vector<JenkinsStage>> stages;
};
QV_RECORD(JenkinsWorkflowRun, stages)

// A value an input step asks for: only the name is strict, each other member on its own is dropped when
// it does not decode.
struct JenkinsPendingInputParameter {
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> choices;
  std::optional<JenkinsParameter> defaultParameterValue;
  std::optional<JenkinsParameterDefinition> definition;
};
qv::DecodeResult decodeValue(const qv::Json& json, JenkinsPendingInputParameter& out,
                             const qv::CodingContext& context, qv::DecodePath& path);

struct JenkinsPendingInput {
  std::optional<std::string> id;
  std::optional<std::string> message;
  std::optional<std::string> proceedText;
  std::optional<std::vector<JenkinsPendingInputParameter>> inputs;
};
QV_RECORD(JenkinsPendingInput, id, message, proceedText, inputs)

// A whole answer as one of the documents above (or the array of pending inputs); malformedResponse with
// the JSON path of the first member that failed. Instantiated in JenkinsPayloads.cpp.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeJenkins(const qv::Bytes& body);

// Whether an input id holds anything but ASCII letters, digits, "-" and "_".
bool containsNonIdentifierCharacter(std::string_view id);

}  // namespace qv::cicd::jenkins
