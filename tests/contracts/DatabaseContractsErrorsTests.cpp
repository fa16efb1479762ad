// Database failures on the wire, workspace refusals read as database failures, and the ports' defaults.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "support/Harness.h"
#include "ContractTestSupport.h"
#include "contracts/DatabaseContractsErrors.h"
#include "contracts/DatabaseServicePort.h"

namespace qv::contracts {
namespace {

using testing::jsonText;
namespace error = domain::DatabaseErrorCase;

// The device-side mirror reuses eleven of the database failure's cases, in the failure's order.
static_assert(testing::sharedCases<RemoteDatabaseError, domain::DatabaseError>() ==
              std::pair<std::size_t, bool>{11, true});

TEST(DatabaseErrors, EveryCaseHasItsWireError) {
  const std::pair<domain::DatabaseError, std::string_view> cases[] = {
      {error::notFound{}, "notFound"},
      {error::outsideWorkspace{}, "outsideWorkspace"},
      {error::workspaceUnavailable{}, "workspaceUnavailable"},
      {error::unsupportedSource{}, "unsupportedSource"},
      {error::notADatabase{}, "notADatabase"},
      {error::busy{}, "busy"},
      {error::unreadable{26}, "unreadable"},
      {error::objectNotFound{"users"}, "objectNotFound"},
      {error::columnNotFound{"email"}, "columnNotFound"},
      {error::rejected{domain::DatabaseRejection::writes}, "rejected"},
      {error::failed{"syntax error"}, "failed"},
      {error::timedOut{std::chrono::seconds(5)}, "timedOut"},
      {error::connectionNotFound{}, "connectionNotFound"},
      {error::connectionFailed{"refused"}, "connectionFailed"},
      {error::authenticationFailed{"denied"}, "authenticationFailed"},
      {error::tlsFailed{"bad chain"}, "tlsFailed"},
      {error::changesNotAllowed{}, "changesNotAllowed"},
      {error::rowTooLarge{16777216}, "rowTooLarge"},
      {error::readOnly{}, "readOnly"},
      {error::valueChanged{domain::DatabaseValueCase::text{"now", std::nullopt}}, "valueChanged"},
      {error::rowNotFound{}, "rowNotFound"},
      {error::editRejected{domain::DatabaseEditRejection::keyMismatch}, "editRejected"},
      {error::exportNotAllowed{}, "exportNotAllowed"},
  };
  ASSERT_EQ(std::size(cases), std::variant_size_v<domain::DatabaseError>);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& [failure, expected] = cases[index];
    EXPECT_EQ(failure.index(), index);
    EXPECT_EQ(jsonText(databaseErrorPayload(failure)), testing::golden("database", "ServiceErrorPayload." + std::string(expected)));
    EXPECT_EQ(DatabaseErrorCode::table[index].code, databaseErrorPayload(failure).code);
  }
}

TEST(DatabaseErrors, RejectionDetailsCarryEveryRawValue) {
  for (const auto reason : qv::allCases<domain::DatabaseRejection>())
    EXPECT_EQ(databaseErrorPayload(error::rejected{reason}).details->rejection, qv::rawValue(reason));
  for (const auto reason : qv::allCases<domain::DatabaseEditRejection>())
    EXPECT_EQ(databaseErrorPayload(error::editRejected{reason}).details->rejection, qv::rawValue(reason));
}

TEST(DatabaseErrors, WorkspaceRefusalsBecomeDatabaseFailures) {
  const domain::WorkspaceID workspace{*qv::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF")};
  using namespace domain::WorkspaceErrorCase;
  const std::pair<domain::WorkspaceError, domain::DatabaseError> cases[] = {
      {unknownWorkspace{workspace}, error::workspaceUnavailable{}},
      {rootUnavailable{workspace}, error::workspaceUnavailable{}},
      {readOnly{workspace}, error::readOnly{}},
      {malformedPath{}, error::outsideWorkspace{}},
      {outsideWorkspace{}, error::outsideWorkspace{}},
  };
  for (const auto& [refusal, expected] : cases) EXPECT_EQ(databaseError(refusal), expected);
}

// Ports with only what must be supplied; the exports fall back to the shared defaults.
struct FileDatabases final : DatabaseServicePort {
  DatabaseResult<domain::DatabaseCandidates> candidates(domain::DatabaseLocation, concurrency::CancelToken) override {
    co_return domain::DatabaseCandidates{};
  }
  DatabaseResult<domain::DatabaseSchema> schema(domain::DatabaseLocation, concurrency::CancelToken) override {
    co_return domain::DatabaseSchema{};
  }
  DatabaseResult<domain::DatabasePage> rows(domain::DatabaseLocation, domain::DatabaseRowsQuery, concurrency::CancelToken) override {
    co_return domain::DatabasePage{};
  }
  DatabaseResult<domain::DatabasePage> query(std::string, domain::DatabaseLocation, std::int64_t, std::int64_t,
                                             concurrency::CancelToken) override {
    co_return domain::DatabasePage{};
  }
  DatabaseResult<domain::DatabaseValue> updateCell(domain::DatabaseCellUpdate, domain::DatabaseLocation,
                                                   qv::Uuid) override {
    co_return domain::DatabaseValue{};
  }
};

struct Simulators final : SimulatorDatabasePort {
  DatabaseResult<domain::SimulatorStores> stores(concurrency::CancelToken) override { co_return domain::SimulatorStores{}; }
  DatabaseResult<domain::DatabaseSchema> schema(domain::SimulatorStoreReference, concurrency::CancelToken) override {
    co_return domain::DatabaseSchema{};
  }
  DatabaseResult<domain::DatabasePage> rows(domain::SimulatorStoreReference, domain::DatabaseRowsQuery, concurrency::CancelToken) override {
    co_return domain::DatabasePage{};
  }
  DatabaseResult<domain::DatabasePage> query(std::string, domain::SimulatorStoreReference, std::int64_t, std::int64_t,
                                             concurrency::CancelToken) override {
    co_return domain::DatabasePage{};
  }
};

struct DeviceDatabases final : RemoteDatabaseService {
  RemoteDatabaseResult<DatabaseCandidatesDTO> candidates(DatabaseCandidatesRequest) override {
    co_return DatabaseCandidatesDTO{};
  }
  RemoteDatabaseResult<DatabaseSchemaDTO> schema(DatabaseSchemaRequest) override { co_return DatabaseSchemaDTO{}; }
  RemoteDatabaseResult<DatabasePageDTO> rows(DatabaseRowsRequest) override { co_return DatabasePageDTO{}; }
  RemoteDatabaseResult<DatabasePageDTO> query(DatabaseQueryRequest) override { co_return DatabasePageDTO{}; }
  RemoteDatabaseResult<DatabaseUpdateCellResponse> updateCell(DatabaseUpdateCellRequest) override {
    co_return DatabaseUpdateCellResponse{};
  }
  RemoteDatabaseResult<DatabaseConnectionsDTO> connections() override { co_return DatabaseConnectionsDTO{}; }
  RemoteDatabaseResult<DatabaseChangeDTO> execute(DatabaseExecuteRequest) override { co_return DatabaseChangeDTO{}; }
  RemoteDatabaseResult<DatabaseSimulatorStoresDTO> simulatorStores() override {
    co_return DatabaseSimulatorStoresDTO{};
  }
};

TEST(DatabasePorts, ExportsAreRefusedUntilABackEndSuppliesThem) {
  asio::io_context context;
  FileDatabases files;
  const auto fromFiles = concurrency::testing::runToEnd(context, files.export_("select 1", domain::DatabaseLocation{}));
  ASSERT_FALSE(fromFiles.has_value());
  EXPECT_EQ(fromFiles.error(), domain::DatabaseError(error::unsupportedSource{}));

  Simulators simulators;
  const auto fromStores = concurrency::testing::runToEnd(context, simulators.export_("select 1", domain::SimulatorStoreReference{}));
  ASSERT_FALSE(fromStores.has_value());
  EXPECT_EQ(fromStores.error(), domain::DatabaseError(error::unsupportedSource{}));

  DeviceDatabases device;
  const auto fromDevice = concurrency::testing::runToEnd(
      context, device.export_("select 1", DatabaseSourceDTOCase::unsupported{}, DatabaseExportDestination::mac));
  ASSERT_FALSE(fromDevice.has_value());
  EXPECT_EQ(fromDevice.error(), RemoteDatabaseError(RemoteDatabaseErrorCase::incompatible{}));
}

// A device reads a database error whether or not its details came along: every value is optional,
// and an absent one differs from any present one.
TEST(RemoteDatabaseErrors, ValuesMayBeAbsent) {
  namespace remote = RemoteDatabaseErrorCase;
  const std::pair<RemoteDatabaseError, RemoteDatabaseError> cases[] = {
      {remote::unreadable{}, remote::unreadable{0}},
      {remote::objectNotFound{}, remote::objectNotFound{""}},
      {remote::columnNotFound{}, remote::columnNotFound{""}},
      {remote::rejected{}, remote::rejected{domain::DatabaseRejection::writes}},
      {remote::failed{}, remote::failed{""}},
      {remote::timedOut{}, remote::timedOut{0}},
      {remote::connectionFailed{}, remote::connectionFailed{""}},
      {remote::authenticationFailed{}, remote::authenticationFailed{""}},
      {remote::tlsFailed{}, remote::tlsFailed{""}},
      {remote::rowTooLarge{}, remote::rowTooLarge{0}},
      {remote::valueChanged{}, remote::valueChanged{domain::DatabaseValue{}}},
      {remote::editRejected{}, remote::editRejected{domain::DatabaseEditRejection::notATable}},
      {remote::disabledOnMac{}, remote::disabledOnMac{""}},
  };
  for (const auto& [absent, present] : cases) {
    SCOPED_TRACE(absent.index());
    EXPECT_EQ(absent.index(), present.index());
    EXPECT_NE(absent, present);
  }
  const RemoteDatabaseError unreadable = remote::unreadable{};
  EXPECT_FALSE(std::get<remote::unreadable>(unreadable).code.has_value());
}

}  // namespace
}  // namespace qv::contracts
