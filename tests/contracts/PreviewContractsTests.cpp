// Preview payloads: listeners between the wire and the domain, and the preview error codes.
#include <gtest/gtest.h>

#include <type_traits>

#include "ContractTestSupport.h"
#include "contracts/PreviewContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

static_assert(std::is_abstract_v<LocalPreviewPort> && std::is_abstract_v<PreviewTunnel>);

TEST(PreviewListenerDTO, BetweenTheWireAndTheDomain) {
  const domain::PreviewListener full{*domain::LoopbackPort::make(3000), domain::ListeningScope::loopback, "node",
                                     domain::ProcessID{4242}, true};
  EXPECT_EQ(jsonText(toDTO(full)), testing::golden("preview", "PreviewListenerDTO.full"));
  EXPECT_EQ(toDomain(toDTO(full)), full);
  const domain::PreviewListener bare{*domain::LoopbackPort::make(8080), domain::ListeningScope::anyAddress,
                                     std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(jsonText(toDTO(bare)), testing::golden("preview", "PreviewListenerDTO.bare"));
  EXPECT_EQ(toDomain(toDTO(bare)), bare);
}

TEST(PreviewListenerDTO, NoDomainListenerForABadPortOrScope) {
  const auto odd = fromJson<PreviewListenerDTO>(testing::golden("preview", "PreviewListenerDTO.otherScope"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(toDomain(*odd));
  for (const std::int64_t port : {0, -1, 65536}) EXPECT_FALSE(toDomain(PreviewListenerDTO{port, "loopback", {}, {}, {}}));
  for (const std::int64_t port : {1, 65535}) EXPECT_TRUE(toDomain(PreviewListenerDTO{port, "loopback", {}, {}, {}}));
  EXPECT_FALSE(toDomain(PreviewListenerDTO{3000, "Loopback", {}, {}, {}}));
}

TEST(PreviewErrors, CodesOfTheTable) {
  for (const auto& row : PreviewErrorCode::table) EXPECT_FALSE(row.retryable) << row.code;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {PreviewErrorCode::invalidPort, "invalidPort"},
      {PreviewErrorCode::portNotListening, "portNotListening"},
      {PreviewErrorCode::portNotAllowed, "portNotAllowed"},
      {PreviewErrorCode::previewWindowExceeded, "previewWindowExceeded"},
      {PreviewErrorCode::previewReset, "previewReset"},
      {PreviewErrorCode::unavailable, "unavailable"},
  };
  for (const auto& [code, name] : cases)
    EXPECT_EQ(jsonText(previewErrorPayload(code)), testing::golden("preview", "ServiceErrorPayload." + std::string(name)));
  EXPECT_EQ(jsonText(tooManyTunnelsPayload(domain::PreviewFlow::tunnelsPerConnection)),
            testing::golden("preview", "ServiceErrorPayload.tooManyTunnels"));
  EXPECT_EQ(jsonText(PreviewTunnelOpenedDTO{domain::PreviewFlow::window}),
            testing::golden("preview", "PreviewTunnelOpenedDTO"));
  EXPECT_EQ(jsonText(PreviewHalfCloseDTO{}), "{}");
}

TEST(PreviewError, ComparesCaseAndPayload) {
  namespace error = PreviewErrorCase;
  EXPECT_EQ(PreviewError{error::portNotListening{domain::LoopbackPort::make(80)}},
            PreviewError{error::portNotListening{domain::LoopbackPort::make(80)}});
  EXPECT_NE(PreviewError{error::portNotListening{domain::LoopbackPort::make(80)}},
            PreviewError{error::portNotAllowed{domain::LoopbackPort::make(80)}});
  EXPECT_NE(PreviewError{error::tooManyTunnels{32}}, PreviewError{error::tooManyTunnels{}});
}

}  // namespace
}  // namespace qv::contracts
