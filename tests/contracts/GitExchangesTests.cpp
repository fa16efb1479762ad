// The git exchanges a device relies on, pinned by message number: the request each number carries, the answer
// of its response, and whether the answer is a stream; and the device side's git error.
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "contracts/GitServicePort.h"

namespace qv::contracts {
namespace {

template <std::uint16_t Number, class Request, class Answer, bool Streams>
void expectExchange(std::set<std::uint16_t>& seen) {
  using Exchange = GitExchange<Request>;
  static_assert(std::is_same_v<typename Exchange::Answer, Answer>);
  static_assert(Exchange::streams == Streams);
  static_assert(RepositoryAddressing<Request> != std::is_same_v<Request, ListRepositoriesRequest>);
  EXPECT_EQ(Exchange::messageType.rawValue, Number);
  EXPECT_EQ(Exchange::messageType.domain(), wire::ServiceDomain::git);
  EXPECT_TRUE(seen.insert(Number).second) << Number;
}

// Copied from the protocol's table of git exchanges, by number.
TEST(GitExchanges, EveryGitNumberCarriesItsRequestAndAnswer) {
  std::set<std::uint16_t> seen;
  expectExchange<0x050B, ListRepositoriesRequest, ListRepositoriesResponse, false>(seen);
  expectExchange<0x0500, GitStatusRequest, GitStatusDTO, false>(seen);
  expectExchange<0x0501, GitDiffRequest, GitDiffDTO, false>(seen);
  expectExchange<0x0502, GitStageRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0517, GitStageLinesRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0503, GitCommitRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0504, GitBranchesRequest, GitBranchesDTO, false>(seen);
  expectExchange<0x0505, GitCheckoutRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0506, GitCreateBranchRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0507, GitHistoryRequest, GitHistoryPageDTO, false>(seen);
  expectExchange<0x0508, GitCommitDetailsRequest, GitCommitDetailsDTO, false>(seen);
  expectExchange<0x0509, GitSyncRequest, GitSyncProgressDTO, true>(seen);
  expectExchange<0x050A, GitStashRequest, GitStashResponse, false>(seen);
  expectExchange<0x050C, GitDiscardRequest, GitOperationResponse, false>(seen);
  expectExchange<0x050D, GitRebaseRequest, GitOperationResponse, false>(seen);
  expectExchange<0x050E, GitConflictRequest, GitConflictDTO, false>(seen);
  expectExchange<0x050F, GitResolveRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0510, GitTreeRequest, GitTreeDTO, false>(seen);
  expectExchange<0x0511, GitFileAtRevisionRequest, GitFileAtRevisionDTO, false>(seen);
  expectExchange<0x0512, GitRevisionChangesRequest, GitRevisionChangesDTO, false>(seen);
  expectExchange<0x0513, GitCommitActionRequest, GitOperationResponse, false>(seen);
  expectExchange<0x0516, GitCommitSearchRequest, GitCommitSearchDTO, false>(seen);
  expectExchange<0x0514, GitSubmodulesRequest, GitSubmodulesDTO, false>(seen);
  expectExchange<0x0515, GitLFSRequest, GitLFSDTO, false>(seen);
  expectExchange<0x0518, GitTagsRequest, GitTagsDTO, false>(seen);
  expectExchange<0x0519, GitRemoteTagsRequest, GitRemoteTagsDTO, false>(seen);
  expectExchange<0x051A, GitRemotesRequest, GitRemotesDTO, false>(seen);

  // The git range is exactly these 27 numbers, and the table holds no other exchange.
  EXPECT_EQ(gitExchangeCount, 27u);
  EXPECT_EQ(seen.size(), 27u);
  EXPECT_EQ(*seen.begin(), 0x0500);
  EXPECT_EQ(*seen.rbegin(), 0x051A);
  const auto range = wire::messageRange(wire::ServiceDomain::git);
  for (std::uint16_t number = range.first; number <= range.last; ++number)
    EXPECT_EQ(seen.contains(number), number <= 0x051A) << number;
}

TEST(GitExchanges, OnlySyncAnswersWithAStream) {
  static_assert(std::is_same_v<GitServicePort::Outcome<GitSyncRequest>, GitServicePort::SyncStream>);
  static_assert(std::is_same_v<GitServicePort::Outcome<GitTreeRequest>, GitServicePort::Result<GitTreeDTO>>);
  static_assert(std::is_same_v<RemoteGitService::Outcome<GitSyncRequest>,
                               concurrency::AsyncStream<GitSyncProgressDTO, RemoteGitError>>);
}

TEST(RemoteGitError, CarriedFailureAndDomainFailure) {
  const domain::GitServiceError conflict = domain::GitServiceErrorCase::stashNotFound{3};
  const RemoteGitError service = RemoteGitErrorCase::service{conflict};
  EXPECT_EQ(serviceError(service), conflict);
  EXPECT_EQ(domainFailure(service), domain::DomainFailure(domain::DomainFailureCase::git{conflict}));

  EXPECT_EQ(serviceError(RemoteGitErrorCase::unavailable{}), std::nullopt);
  EXPECT_EQ(domainFailure(RemoteGitErrorCase::unavailable{}),
            domain::DomainFailure(
                domain::DomainFailureCase::connection{domain::ConnectionFailureCase::agentOffline{}}));

  EXPECT_EQ(serviceError(RemoteGitErrorCase::incompatible{}), std::nullopt);
  const domain::ConnectionFailure incompatible = domain::ConnectionFailureCase::incompatibleProtocol{
      domain::ProtocolVersion::current, domain::ProtocolVersion::current};
  EXPECT_EQ(domainFailure(RemoteGitErrorCase::incompatible{}),
            domain::DomainFailure(domain::DomainFailureCase::connection{incompatible}));

  EXPECT_NE(service,
            RemoteGitError(RemoteGitErrorCase::service{domain::GitServiceErrorCase::stashNotFound{4}}));
  EXPECT_NE(RemoteGitError(RemoteGitErrorCase::unavailable{}),
            RemoteGitError(RemoteGitErrorCase::incompatible{}));
}

}  // namespace
}  // namespace qv::contracts
