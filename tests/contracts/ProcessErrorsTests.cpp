// Process failures on the wire and launch failures between the wire and the domain.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/ProcessErrors.h"

namespace qv::contracts {
namespace {

using testing::jsonText;
namespace error = domain::ProcessErrorCase;
namespace launch = domain::LaunchFailureReasonCase;

TEST(ProcessErrors, EveryCaseHasItsWireError) {
  const domain::ManagedProcessID managed{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
  const std::pair<domain::ProcessError, std::string_view> cases[] = {
      {error::processNotFound{domain::ProcessID{7}}, "processNotFound"},
      {error::notOwnedByUser{domain::ProcessID{7}}, "notOwnedByUser"},
      {error::managedNotFound{managed}, "managedNotFound"},
      {error::alreadyRunning{managed}, "alreadyRunning"},
      {error::notRunning{managed}, "notRunning"},
      {error::launchFailed{launch::executableNotFound{}}, "launchFailed"},
      {error::signalFailed{1}, "signalFailed"},
      {error::definitionNotConfirmed{}, "definitionNotConfirmed"},
      {error::invalidWorkingDirectory{}, "invalidWorkingDirectory"},
      {error::unavailable{}, "unavailable"},
  };
  ASSERT_EQ(std::size(cases), std::variant_size_v<domain::ProcessError>);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& [failure, name] = cases[index];
    EXPECT_EQ(failure.index(), index);
    EXPECT_EQ(jsonText(processErrorPayload(failure)), testing::golden("processes", "ServiceErrorPayload." + std::string(name)));
  }
  // UNAVAILABLE is the one retryable code.
  for (std::size_t index = 0; index < ProcessErrorCode::table.size(); ++index)
    EXPECT_EQ(ProcessErrorCode::table[index].retryable, ProcessErrorCode::table[index].code == "UNAVAILABLE");
}

TEST(ProcessErrors, SystemErrorsKeepTheirNumberEvenZero) {
  EXPECT_EQ(jsonText(processErrorPayload(error::launchFailed{launch::systemError{13}})),
            testing::golden("processes", "ServiceErrorPayload.launchFailedSystemError"));
  EXPECT_EQ(jsonText(processErrorPayload(error::launchFailed{launch::systemError{0}})),
            testing::golden("processes", "ServiceErrorPayload.launchFailedSystemErrorZero"));
}

TEST(LaunchFailureReasonDTO, RoundTripsThroughTheDetails) {
  const domain::LaunchFailureReason reasons[] = {launch::executableNotFound{}, launch::permissionDenied{},
                                                 launch::workingDirectoryUnavailable{}, launch::resourceLimit{},
                                                 launch::systemError{13}, launch::systemError{0}};
  for (const auto& original : reasons) {
    const auto details = *processErrorPayload(error::launchFailed{original}).details;
    const auto wire = qv::fromRaw<LaunchFailureReasonDTO>(*details.launchFailure);
    ASSERT_TRUE(wire) << *details.launchFailure;
    EXPECT_EQ(reason(*wire, details.systemCode), original) << *details.launchFailure;
    ServiceErrorDetails only;
    only.launchFailure = details.launchFailure;
    only.systemCode = details.systemCode;
    EXPECT_EQ(details, only);
  }
  EXPECT_EQ(reason(LaunchFailureReasonDTO::systemError, std::nullopt), domain::LaunchFailureReason{launch::systemError{0}});
  EXPECT_EQ(reason(LaunchFailureReasonDTO::permissionDenied, 13), domain::LaunchFailureReason{launch::permissionDenied{}});
  EXPECT_EQ(qv::fromRaw<LaunchFailureReasonDTO>("SystemError"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<LaunchFailureReasonDTO>(""), std::nullopt);
}

TEST(RemoteProcessError, ComparesCaseAndPayload) {
  namespace remote = RemoteProcessErrorCase;
  EXPECT_EQ(RemoteProcessError{remote::signalFailed{1}}, RemoteProcessError{remote::signalFailed{1}});
  EXPECT_NE(RemoteProcessError{remote::signalFailed{1}}, RemoteProcessError{remote::signalFailed{std::nullopt}});
  EXPECT_NE(RemoteProcessError{remote::disabledOnMac{"manageProcesses"}}, RemoteProcessError{remote::disabledOnMac{}});
  EXPECT_NE(RemoteProcessError{remote::processNotFound{}}, RemoteProcessError{remote::managedNotFound{}});
}

}  // namespace
}  // namespace qv::contracts
