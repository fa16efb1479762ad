// Transfer payloads, the binary chunk forms and the transfer failure table.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "ContractTestSupport.h"
#include "contracts/TransferContracts.h"
#include "contracts/TransferErrors.h"
#include "contracts/TransferProgress.h"
#include "contracts/UploadEnvelope.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using ByteList = std::vector<std::uint8_t>;

constexpr const char* workspaceText = "00112233-4455-6677-8899-AABBCCDDEEFF";
const qv::Uuid transferUuid = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(TransferContracts, DownloadRequestOptionals) {
  const BeginDownloadRequest plain{testing::uuid(workspaceText), "docs/a.txt", std::nullopt, std::nullopt};
  EXPECT_EQ(jsonText(plain), testing::golden("transfer", "BeginDownloadRequest.plain"));

  const auto nulls = fromJson<BeginDownloadRequest>(
      testing::lenientGolden("transfer", "BeginDownloadRequest.plain"));
  EXPECT_EQ(nulls, plain);
  const auto emptyEntry = fromJson<BeginDownloadRequest>(
      testing::golden("transfer", "BeginDownloadRequest.emptyEntry"));
  ASSERT_TRUE(emptyEntry);
  ASSERT_TRUE(emptyEntry->entry);
  EXPECT_TRUE(emptyEntry->entry->empty());
  EXPECT_EQ(emptyEntry->purpose, BeginDownloadRequest::Purpose::offline);
}

TEST(TransferContracts, ChunkRequestsDecodeUnchecked) {
  const auto odd = fromJson<TransferChunksRequest>(
      testing::lenientGolden("transfer", "TransferChunksRequest.negativeOffset"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (TransferChunksRequest{transferUuid, -5, 0, std::nullopt}));
  EXPECT_EQ(jsonText(*odd), testing::golden("transfer", "TransferChunksRequest.negativeOffset"));
  EXPECT_EQ(TransferChunksRequest::defaultCount, 8);
}

TEST(TransferContracts, DownloadStartOfAnEmptyFile) {
  const auto emptyDigest = *qv::base64Decode("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  const DownloadStartDTO start{transferUuid, 0, emptyDigest, FileRevisionDTO{testing::sampleTime(), 0}};
  EXPECT_EQ(jsonText(start), testing::golden("transfer", "DownloadStartDTO.emptyFile"));
  EXPECT_EQ(fromJson<DownloadStartDTO>(jsonText(start)), start);
}

TEST(TransferContracts, UploadRequestsAndAnswers) {
  const auto attachment = fromJson<BeginUploadRequest>(
      testing::golden("transfer", "BeginUploadRequest.attachment"));
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->storage, UploadStorageDTO::attachments);
  EXPECT_EQ(attachment->session, std::nullopt);
  EXPECT_EQ(attachment->checksum, (qv::Bytes{0, 1, 2}));

  EXPECT_EQ(jsonText(UploadStartDTO{transferUuid, 0, std::nullopt}),
            testing::golden("transfer", "UploadStartDTO.start"));
  EXPECT_EQ(jsonText(UploadStartDTO{transferUuid, 300, "/tmp/a/photo.jpg"}),
            testing::golden("transfer", "UploadStartDTO.resumed"));
}

TEST(TransferContracts, SingleTransferRequestsNeedTheirKey) {
  const std::string expected = testing::golden("transfer", "UploadAcksRequest");
  EXPECT_EQ(jsonText(UploadAcksRequest{transferUuid}), expected);
  EXPECT_EQ(jsonText(CompleteTransferRequest{transferUuid}), expected);
  EXPECT_EQ(jsonText(CancelTransferRequest{transferUuid}), expected);
}

TEST(TransferChunkDTO, BinaryForm) {
  EXPECT_EQ(TransferChunkDTO({1, qv::Bytes{0xAB}}).encoded().data, (ByteList{0, 0, 0, 0, 0, 0, 0, 1, 0xAB}));
  const auto minusOne = TransferChunkDTO{-1, {}}.encoded();
  EXPECT_EQ(minusOne.data, ByteList(8, 0xFF));
  EXPECT_EQ(TransferChunkDTO::decode(minusOne), (TransferChunkDTO{-1, {}}));
  EXPECT_EQ(TransferChunkDTO::decode(ByteList(7, 0)), std::nullopt);
  EXPECT_EQ(TransferChunkDTO::decode(ByteList{0x80, 0, 0, 0, 0, 0, 0, 0})->offset,
            std::numeric_limits<std::int64_t>::min());

  const TransferChunkDTO largest{1 << 20, qv::Bytes(ByteList(TransferChunkDTO::maximumLength, 0x5A))};
  EXPECT_EQ(TransferChunkDTO::decode(largest.encoded()), largest);
}

TEST(UploadChunkEnvelope, BinaryForm) {
  const UploadChunkEnvelope envelope{testing::uuid(workspaceText), TransferChunkDTO{0, {}}};
  ByteList expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  expected.resize(24, 0);
  EXPECT_EQ(envelope.encoded().data, expected);
  EXPECT_EQ(UploadChunkEnvelope::decode(expected), envelope);
  EXPECT_EQ(UploadChunkEnvelope::decode(ByteList(15, 0)), std::nullopt);
  EXPECT_EQ(UploadChunkEnvelope::decode(ByteList(23, 0)), std::nullopt);

  const UploadChunkEnvelope withData{transferUuid, TransferChunkDTO{300, qv::Bytes{1, 2, 3}}};
  const auto encoded = withData.encoded();
  EXPECT_EQ(encoded.size(), 27u);
  EXPECT_EQ(UploadChunkEnvelope::decode(encoded), withData);
}

// Every back-end failure, its code, retryable only for I/O failures, and a limit as the only detail.
TEST(TransferErrorCode, EveryFailureMapsToItsCode) {
  using namespace domain::TransferErrorCase;
  const domain::WorkspacePath path{domain::WorkspaceID{transferUuid}, {"a"}};
  const auto none = std::optional<ServiceErrorDetails>();
  const auto cases = std::make_tuple(
      std::tuple{transferNotFound{domain::TransferID{transferUuid}}, "TRANSFER_NOT_FOUND", none},
      std::tuple{sizeMismatch{10, 9}, "SIZE_MISMATCH", none},
      std::tuple{insufficientSpace{0}, "INSUFFICIENT_SPACE", std::optional(ServiceErrorDetails::forLimit(0))},
      std::tuple{ioFailure{5}, "IO_FAILURE", none}, std::tuple{notFound{path}, "NOT_FOUND", none},
      std::tuple{permissionDenied{path}, "PERMISSION_DENIED", none},
      std::tuple{workspaceUnavailable{path.workspace}, "WORKSPACE_UNAVAILABLE", none},
      std::tuple{tooLarge{2147483648}, "TOO_LARGE", std::optional(ServiceErrorDetails::forLimit(2147483648))},
      std::tuple{checksumMismatch{}, "CHECKSUM_MISMATCH", none},
      std::tuple{outsideWorkspace{}, "OUTSIDE_WORKSPACE", none}, std::tuple{cancelled{}, "CANCELLED", none},
      std::tuple{notAnArchive{}, "NOT_AN_ARCHIVE", none},
      std::tuple{archiveEncrypted{}, "ARCHIVE_ENCRYPTED", none},
      std::tuple{archiveDamaged{}, "ARCHIVE_DAMAGED", none});
  static_assert(std::tuple_size_v<decltype(cases)> == 14);
  std::apply(
      [](const auto&... entry) {
        auto check = [](const auto& failure, std::string_view code,
                        const std::optional<ServiceErrorDetails>& details) {
          EXPECT_EQ(TransferErrorCode::payload(failure),
                    (ServiceErrorPayload{std::string(code), "transfer", code == "IO_FAILURE", details}))
              << code;
        };
        (check(std::get<0>(entry), std::get<1>(entry), std::get<2>(entry)), ...);
      },
      cases);

  EXPECT_EQ(testing::jsonText(TransferErrorCode::payload(tooLarge{2147483648})),
            testing::golden("transfer", "ServiceErrorPayload.tooLarge"));
  EXPECT_EQ(transferErrorPayload(domain::TransferError{ioFailure{5}}),
            (ServiceErrorPayload{"IO_FAILURE", "transfer", true, std::nullopt}));
}

TEST(RemoteTransferError, ComparesCaseAndValue) {
  using namespace RemoteTransferErrorCase;
  EXPECT_EQ(RemoteTransferError{insufficientSpace{5}}, RemoteTransferError{insufficientSpace{5}});
  EXPECT_NE(RemoteTransferError{insufficientSpace{5}}, RemoteTransferError{insufficientSpace{6}});
  EXPECT_EQ(RemoteTransferError{other{"TOO_LARGE"}}, RemoteTransferError{other{"TOO_LARGE"}});
  EXPECT_NE(RemoteTransferError{other{"TOO_LARGE"}}, RemoteTransferError{other{"too_large"}});
  EXPECT_NE(RemoteTransferError{cancelled{}}, RemoteTransferError{unavailable{}});
}

}  // namespace
}  // namespace qv::contracts
