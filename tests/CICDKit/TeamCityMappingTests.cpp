// TeamCity's payload decoding, status mapping, parameter types, rerun filtering and approval
// explanations on their own.
#include <gtest/gtest.h>

#include "CICDKit/teamcity/TeamCityPayloads.h"
#include "CICDKit/teamcity/TeamCityProvider.h"

namespace qv::cicd::teamcity {
namespace {

using domain::CIStatus;
namespace kind = domain::CIParameterKindCase;

qv::Bytes bytes(std::string_view text) {
  return qv::Bytes::fromText(text);
}

TEST(TeamCityPayloads, StrictMembersAndTheLenientChangeID) {
  const auto branches = decodeTeamCity<TeamCityBranchList>(
                            bytes(R"({"branch": [{"name": "main", "default": true}, {"name": "x", "isDefault": true}]})"))
                            .value();
  EXPECT_EQ(branches.branch->at(0).isDefault, true);
  EXPECT_FALSE(branches.branch->at(1).isDefault);

  const auto source = decodeTeamCity<TeamCityRerunSource>(bytes(R"({"lastChanges": {"change": [
      {"id": 12345}, {"id": "12345"}, {"id": true}, {"id": {}}, {"id": 1.5}, {"id": -3}, {}]}})"))
                          .value();
  const auto& changes = *source.lastChanges->change;
  const std::optional<std::string> ids[] = {"12345", "12345", std::nullopt, std::nullopt, std::nullopt, "-3",
                                            std::nullopt};
  ASSERT_EQ(changes.size(), std::size(ids));
  for (std::size_t index = 0; index < changes.size(); ++index) EXPECT_EQ(changes[index].id, ids[index]) << index;
  EXPECT_FALSE(decodeTeamCity<TeamCityRerunSource>(bytes(R"({"lastChanges": {"change": [5]}})")));

  EXPECT_FALSE(decodeTeamCity<TeamCityBuildList>(bytes("{}")).value().build);
  EXPECT_TRUE(decodeTeamCity<TeamCityBuildList>(bytes(R"({"build": []})")).value().build->empty());
  const auto build = decodeTeamCity<TeamCityBuild>(bytes(R"({"id": 3, "number": "42", "canceledInfo": null})")).value();
  EXPECT_FALSE(build.canceledInfo);
  EXPECT_FALSE(build.triggered);
  EXPECT_FALSE(build.buildType);

  const auto types = decodeTeamCity<TeamCityBuildTypeList>(
                         bytes(R"({"buildType": [{"id": "A", "builds": {"build": [{"id": 1, "buildType": {"id": "A"}}]}}]})"))
                         .value();
  EXPECT_EQ(types.buildType->at(0).builds()->build->at(0).buildType->id, "A");
  const auto files = decodeTeamCity<TeamCityFiles>(bytes(R"({"file": [{"name": "d", "children": {"href": "/x"}}]})")).value();
  ASSERT_TRUE(files.file->at(0).childrenBox);
  EXPECT_FALSE(files.file->at(0).childrenBox->front().file);
  const auto properties =
      decodeTeamCity<TeamCityPropertyList>(bytes(R"({"property": [{"name": "a", "type": {"rawValue": "password"}}]})"))
          .value();
  EXPECT_EQ(properties.property->at(0).type->rawValue, "password");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"build": [{"id": 1}, {"id": "2"}]})", "$.build[1].id"},
      {R"({"build": [{"number": 42}]})", "$.build[0].number"},
      {R"({"build": [{"branchName": 1}]})", "$.build[0].branchName"},
      {R"({"build": [{"canceledInfo": []}]})", "$.build[0].canceledInfo"},
      {R"({"build": [{"buildType": {"builds": {"build": [{"id": "x"}]}}}]})", "$.build[0].buildType.builds.build[0].id"},
  };
  for (const auto& [text, where] : refused) {
    const auto decoded = decodeTeamCity<TeamCityBuildList>(bytes(text));
    ASSERT_FALSE(decoded) << text;
    EXPECT_TRUE(std::get<domain::CIProviderFailureCase::malformedResponse>(decoded.error()).description.starts_with(where))
        << text;
  }
  EXPECT_FALSE(decodeTeamCity<TeamCityPropertyList>(bytes(R"({"property": [{"type": "password"}]})")));
  EXPECT_FALSE(decodeTeamCity<TeamCityFiles>(bytes(R"({"file": [{"children": {"file": [{"size": "1"}]}}]})")));
}

TEST(TeamCityMapping, StatusesAndProviderTexts) {
  const std::tuple<std::optional<std::string>, std::optional<std::string>, bool, CIStatus, std::string> rows[] = {
      {"Queued", "FAILURE", false, CIStatus::queued, "Queued"},
      {"RUNNING", std::nullopt, false, CIStatus::running, "RUNNING"},
      {"finished", "FAILURE", true, CIStatus::cancelled, "CANCELED"},
      {"finished", "success", false, CIStatus::succeeded, "success"},
      {"finished", "ERROR", false, CIStatus::failed, "ERROR"},
      {"finished", "UNKNOWN", false, CIStatus::attention, "UNKNOWN"},
      {"finished", std::nullopt, false, CIStatus::attention, "finished"},
      {std::nullopt, std::nullopt, false, CIStatus::attention, ""},
  };
  for (const auto& [state, status, cancelled, expected, text] : rows) {
    EXPECT_EQ(runStatus(state, status, cancelled), expected) << state.value_or("-") << status.value_or("-");
    EXPECT_EQ(providerStatusText(state, status, cancelled), text) << state.value_or("-") << status.value_or("-");
  }

  std::vector<TeamCityProject> cycle(2);
  cycle[0] = TeamCityProject{"A", "a", "B"};
  cycle[1] = TeamCityProject{"B", std::nullopt, "A"};
  EXPECT_EQ(fullProjectName("A", cycle), "a / B / a");  // ends after table size plus one names
  EXPECT_EQ(fullProjectName("_Root", cycle), "");
  EXPECT_EQ(fullProjectName("C", cycle), "");
}

TEST(TeamCityMapping, ParameterTypes) {
  EXPECT_EQ(parseTypeSpec("checkbox checkedValue='yes' uncheckedValue='no'").kind,
            (domain::CIParameterKind{kind::flag{"yes", "no"}}));
  EXPECT_EQ(parseTypeSpec("  checkbox").kind, (domain::CIParameterKind{kind::flag{"true", ""}}));
  EXPECT_EQ(parseTypeSpec("select data_1='a' data_3='c'").kind,
            (domain::CIParameterKind{kind::choice{{{"a", "a"}}}}));
  EXPECT_EQ(parseTypeSpec("select data_1='a' label_1='It''s A'").kind,
            (domain::CIParameterKind{kind::choice{{{"a", "It's A"}}}}));
  EXPECT_EQ(parseTypeSpec("select label='x'").kind, (domain::CIParameterKind{kind::choice{}}));
  EXPECT_EQ(parseTypeSpec("Password").kind, domain::CIParameterKind{kind::text{}});
  EXPECT_EQ(parseTypeSpec("").kind, domain::CIParameterKind{kind::text{}});

  using Attributes = std::map<std::string, std::string>;
  EXPECT_EQ(parseAttributes("text label='open"), Attributes{});
  EXPECT_EQ(parseAttributes("text label='a' label='b'"), (Attributes{{"label", "b"}}));
  EXPECT_EQ(parseAttributes("text key = 'v'"), Attributes{});
  EXPECT_EQ(parseAttributes("text description='two words' x=y"), (Attributes{{"description", "two words"}}));
  EXPECT_EQ(parseAttributes("text\tlabel='t'"), (Attributes{{"text\tlabel", "t"}}));
  EXPECT_EQ(parseAttributes("text label='caf\u00e9 \u00b7'"), (Attributes{{"label", "caf\u00e9 \u00b7"}}));

  const auto property = [](std::string name, std::optional<std::string> value, std::optional<std::string> type) {
    TeamCityProperty made;
    made.name = std::move(name);
    made.value = std::move(value);
    if (type) made.type = TeamCityPropertyType{std::move(type)};
    return made;
  };
  const auto secret = makeParameter(property("p", "stored", "password display='prompt'")).value();
  EXPECT_EQ(secret.defaultValue, "");
  EXPECT_FALSE(secret.isRequired);
  const auto prompt = makeParameter(property("env.FOO", std::nullopt, "text display='prompt'")).value();
  EXPECT_TRUE(prompt.isRequired);
  EXPECT_EQ(prompt.name, "env.FOO");
  EXPECT_FALSE(makeParameter(property("h", "1", "text display='hidden'")));
  EXPECT_TRUE(makeParameter(property("h", "1", "text display='Hidden'")));
  EXPECT_FALSE(makeParameter(property("teamcity.build.branch", "main", std::nullopt)));
  EXPECT_FALSE(makeParameter(property("", "1", std::nullopt)));
  EXPECT_EQ(makeParameter(property("system.bar", "1", std::nullopt))->kind, domain::CIParameterKind{kind::text{}});
}

TEST(TeamCityMapping, RerunPropertiesAndApprovalExplanations) {
  const std::tuple<std::string, std::string, std::optional<std::string>, bool> withheld[] = {
      {"teamcity.agent.name", "a", std::nullopt, true},   {"system.teamcity.x", "a", std::nullopt, true},
      {"env.TEAMCITY_X", "a", std::nullopt, true},        {"build.vcs.number", "a", std::nullopt, true},
      {"env.BUILD_NUMBER", "a", std::nullopt, true},      {"build.number", "a", std::nullopt, true},
      {"build.counter", "3", std::nullopt, true},         {"p", "a", " password display='hidden'", true},
      {"p", "credentialsJSON:1", std::nullopt, true},     {"p", "****", std::nullopt, true},
      {"p", "*a*", std::nullopt, false},                  {"p", "", std::nullopt, false},
      {"build.numbers", "a", "passwords", false},
  };
  for (const auto& [name, value, typeSpec, expected] : withheld)
    EXPECT_EQ(isWithheldFromRerun(name, value, typeSpec), expected) << name << " " << value;

  std::vector<TeamCityProperty> source(3);
  source[0] = TeamCityProperty{"a", "1", std::nullopt, std::nullopt};
  source[1] = TeamCityProperty{"b", "2", std::nullopt, std::nullopt};
  source[2] = TeamCityProperty{"b", std::nullopt, std::nullopt, std::nullopt};
  using Values = std::map<std::string, std::string>;
  EXPECT_EQ(rerunProperties(source, Values{{"a", "1"}, {"b", "2"}}), Values{});
  EXPECT_EQ(rerunProperties(source, Values{{"a", "1"}}), (Values{{"b", "2"}}));
  EXPECT_EQ(rerunProperties(source, Values{}), (Values{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(rerunProperties(source, std::nullopt), (Values{{"a", "1"}, {"b", "2"}}));

  const auto info = decodeTeamCity<TeamCityApprovalInfo>(bytes(R"({"userApprovals": {"userApproval": [
      {"user": {"name": "Ann"}, "approved": true}, {"user": {"username": "bob"}}, {"user": {}}, {"approved": false},
      {"user": {"name": "Cy", "username": "cy"}, "approved": false}]},
      "groupApprovals": {"groupApproval": [{"group": {"name": "QA"}, "requiredApprovalsCount": 2,
      "currentlyApprovedBy": {"user": [{"username": "dee"}]}}, {"requiredApprovalsCount": 1},
      {"group": {"name": "Ops"}, "requiredApprovalsCount": 1, "currentlyApprovedBy": {"user": [{}]}}]}})"))
                        .value();
  EXPECT_EQ(approvalExplanation(info), "bob, Cy \u00B7 QA 1/2 \u00B7  0/1");
  EXPECT_FALSE(approvalExplanation(TeamCityApprovalInfo{}));
}

}  // namespace
}  // namespace qv::cicd::teamcity
