// Managed-process payloads: restart policies, states, processes, change events and the lenient readings.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ContractTestSupport.h"
#include "contracts/ManagedProcessContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using namespace std::chrono_literals;
namespace state = domain::ManagedProcessStateCase;
namespace policy = domain::RestartPolicyCase;

const qv::Uuid processUuid = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const qv::Uuid workspaceUuid = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

domain::ManagedProcess webServer() {
  return {domain::ManagedProcessID{processUuid},
          "web",
          {"npm", {"run", "dev"}, {domain::WorkspaceID{workspaceUuid}, {"web"}}, {{"PORT", "3000"}}},
          state::running{domain::ProcessID{4242}, testing::sampleTime()},
          domain::RestartPolicies::standard,
          domain::ExitInfo{0, std::nullopt, testing::sampleTime(-1000)}};
}

TEST(RestartPolicyDTO, ToTheWire) {
  EXPECT_EQ(jsonText(toDTO(domain::RestartPolicy{policy::never{}})), testing::golden("managed", "RestartPolicyDTO.never"));
  EXPECT_EQ(jsonText(toDTO(domain::RestartPolicy{policy::onFailure{5, 1500ms}})),
            testing::golden("managed", "RestartPolicyDTO.onFailure"));
  // Whole milliseconds, the remainder dropped.
  const auto nearlyThree = std::chrono::duration_cast<qv::Duration>(2ms) + qv::Duration(999'999);
  EXPECT_EQ(toDTO(domain::RestartPolicy{policy::onFailure{1, nearlyThree}}).backoffMilliseconds, 2);
}

TEST(RestartPolicyDTO, FromTheWire) {
  using Kind = RestartPolicyDTO::Kind;
  struct Case {
    RestartPolicyDTO wire;
    domain::RestartPolicy expected;
  };
  const Case cases[] = {
      {{Kind::onFailure, std::nullopt, std::nullopt}, policy::onFailure{5, 1000ms}},
      {{Kind::onFailure, 0, -5}, policy::onFailure{0, -5ms}},
      {{Kind::onFailure, 3, 250}, policy::onFailure{3, 250ms}},
      {{Kind::never, 3, 100}, policy::never{}},
      // Beyond what a duration holds the back-off saturates; the restart delay caps it at a minute anyway.
      {{Kind::onFailure, 1, std::numeric_limits<std::int64_t>::max()}, policy::onFailure{1, qv::Duration::max()}},
  };
  for (const auto& c : cases) EXPECT_EQ(toDomain(c.wire), c.expected) << jsonText(c.wire);
  EXPECT_EQ(toDomain(*fromJson<RestartPolicyDTO>(testing::golden("managed", "RestartPolicyDTO.onlyKind"))),
            (domain::RestartPolicy{policy::onFailure{5, 1000ms}}));
}

TEST(ManagedProcessStateDTO, ToTheWireCarriesOnlyTheMembersOfItsKind) {
  EXPECT_EQ(jsonText(toDTO(domain::ManagedProcessState{state::running{domain::ProcessID{4242}, testing::sampleTime()}})),
            testing::golden("managed", "ManagedProcessStateDTO.running"));
  EXPECT_EQ(jsonText(toDTO(domain::ManagedProcessState{
                state::crashed{domain::ExitInfo{1, std::nullopt, testing::sampleTime()}}})),
            testing::golden("managed", "ManagedProcessStateDTO.crashed"));
  EXPECT_EQ(jsonText(toDTO(domain::ManagedProcessState{state::restarting{2}})),
            testing::golden("managed", "ManagedProcessStateDTO.restarting"));
  for (const auto& plain : {domain::ManagedProcessState{state::stopped{}}, domain::ManagedProcessState{state::starting{}},
                            domain::ManagedProcessState{state::stopping{}}}) {
    const auto dto = toDTO(plain);
    EXPECT_EQ(dto, (ManagedProcessStateDTO{dto.kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(toDomain(dto, testing::sampleTime()), plain);
  }
}

TEST(ManagedProcessStateDTO, FromTheWireFillsWhatIsMissing) {
  using Kind = ManagedProcessStateDTO::Kind;
  const auto now = testing::sampleTime(77);
  const domain::ExitInfo exit{std::nullopt, 9, testing::sampleTime()};
  struct Case {
    ManagedProcessStateDTO wire;
    domain::ManagedProcessState expected;
  };
  const Case cases[] = {
      {{Kind::running, std::nullopt, testing::sampleTime(), std::nullopt, std::nullopt}, state::stopped{}},
      {{Kind::running, 12, std::nullopt, std::nullopt, std::nullopt}, state::running{domain::ProcessID{12}, now}},
      {{Kind::running, 12, testing::sampleTime(), 3, std::nullopt},
       state::running{domain::ProcessID{12}, testing::sampleTime()}},
      {{Kind::crashed, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       state::crashed{domain::ExitInfo{std::nullopt, std::nullopt, now}}},
      {{Kind::crashed, 5, std::nullopt, std::nullopt, toDTO(exit)}, state::crashed{exit}},
      {{Kind::restarting, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, state::restarting{1}},
      {{Kind::restarting, std::nullopt, std::nullopt, 4, std::nullopt}, state::restarting{4}},
      {{Kind::stopped, 12, testing::sampleTime(), 2, toDTO(exit)}, state::stopped{}},
  };
  for (const auto& c : cases) EXPECT_EQ(toDomain(c.wire, now), c.expected) << jsonText(c.wire);
  const std::pair<std::string_view, domain::ManagedProcessState> goldens[] = {
      {"ManagedProcessStateDTO.runningWithoutPid", state::stopped{}},
      {"ManagedProcessStateDTO.crashedWithoutExit", state::crashed{domain::ExitInfo{std::nullopt, std::nullopt, now}}},
      {"ManagedProcessStateDTO.restartingWithoutAttempt", state::restarting{1}},
  };
  for (const auto& [name, expected] : goldens) {
    const auto read = fromJson<ManagedProcessStateDTO>(testing::golden("managed", name));
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(toDomain(*read, now), expected) << name;
  }
}

TEST(ManagedProcessDTO, FromTheDomainProcess) {
  EXPECT_EQ(jsonText(toDTO(webServer())), testing::golden("managed", "ManagedProcessDTO.running"));
  auto fresh = webServer();
  fresh.lastExit.reset();
  EXPECT_EQ(jsonText(toDTO(fresh)).find("lastExit"), std::string::npos);

  auto atRoot = webServer();
  atRoot.definition.workingDirectory = domain::WorkspacePath::root(domain::WorkspaceID{workspaceUuid});
  EXPECT_TRUE(toDTO(atRoot).definition.directory.empty());
  for (const auto action : qv::allCases<domain::ManagedProcessAction>())
    EXPECT_EQ(qv::rawValue(toDTO(action)), qv::rawValue(action));
  EXPECT_EQ(toDomain(ManagedProcessActionDTO::restart), domain::ManagedProcessAction::restart);
}

TEST(ManagedProcessChange, BecomesAStateEvent) {
  const ManagedProcessChange changed = ManagedProcessChangeCase::changed{webServer()};
  const ManagedProcessChange removed = ManagedProcessChangeCase::removed{webServer()};
  EXPECT_EQ(changedProcess(changed), webServer());
  EXPECT_EQ(changedProcess(removed), webServer());
  EXPECT_NE(changed, removed);
  EXPECT_EQ(jsonText(stateEvent(changed)), testing::golden("managed", "ManagedProcessStateEvent.changed"));
  EXPECT_EQ(jsonText(stateEvent(removed)), testing::golden("managed", "ManagedProcessStateEvent.removed"));
}

}  // namespace
}  // namespace qv::contracts
