// Logs give a protocol failure's case index as its code: the case order of each failure is pinned
// here, so that reordering cases cannot silently change the codes in logs.
#include <gtest/gtest.h>

#include "WireProtocol/Frame.h"
#include "WireProtocol/MessageRouter.h"
#include "WireProtocol/PayloadCompression.h"
#include "WireProtocol/WireCodecFailure.h"
#include "support/CaseNames.h"

namespace qv::wire {
namespace {

TEST(ErrorCodes, CaseOrderOfEveryLoggedFailureIsPinned) {
  test::expectCaseOrders({
      {"FrameDecodingError", test::caseNames<FrameDecodingError>(),
       {"incomplete", "unsupportedVersion", "unknownKind", "reservedNotZero", "frameTooLarge", "unknownFlags"}},
      {"WireCodec.Failure", test::caseNames<WireCodecFailure>(),
       {"binaryPayloadNotAllowed", "binaryPayloadExpected", "payloadTooLarge", "malformedPayload"}},
      {"PayloadCompression.Failure", test::caseNames<PayloadCompressionFailure>(), {"truncated", "tooLarge", "corrupted"}},
      {"MessageRouter.Failure", test::caseNames<MessageRouterFailure>(), {"closed", "cancelled", "remote", "timedOut", "sinkFailed"}},
  });

  EXPECT_EQ(errorInfo(MessageRouterFailure{MessageRouterFailureCase::timedOut{}}).code, 3);
  EXPECT_EQ(errorInfo(WireCodecFailure{WireCodecFailureCase::malformedPayload{}}).code, 3);
}

}  // namespace
}  // namespace qv::wire
