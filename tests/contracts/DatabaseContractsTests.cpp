// Database contracts: source and value forms, schema, rows bounds, pages, row keys, catalogues, limits and exports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ContractTestSupport.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/DatabaseContractsLimits.h"
#include "contracts/DatabaseContractsResults.h"
#include "contracts/DatabaseContractsRows.h"
#include "contracts/DatabaseContractsSchema.h"
#include "contracts/DatabaseExportContracts.h"

namespace qv::contracts {
namespace {

using testing::expectRoundTrip;
using testing::fromJson;
using testing::jsonText;
using testing::sampleTime;
using testing::uuid;
using testing::workspaceText;
namespace value = domain::DatabaseValueCase;

constexpr std::string_view otherText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

DatabaseSourceDTO fileSource() {
  return DatabaseSourceDTOCase::file{{uuid(workspaceText), {"data", "app.sqlite"}}};
}

TEST(DatabaseSource, ReadsTheFirstPresentCaseAndUnsupportedOtherwise) {
  const auto both = fromJson<DatabaseSourceDTO>(testing::lenientGolden("database", "DatabaseSourceDTO.file"));
  ASSERT_TRUE(both);
  EXPECT_TRUE(qv::is<DatabaseSourceDTOCase::file>(*both));

  const auto simulator = fromJson<DatabaseSourceDTO>(testing::lenientGolden("database", "DatabaseSourceDTO.simulator"));
  ASSERT_TRUE(simulator);
  ASSERT_TRUE(qv::is<DatabaseSourceDTOCase::simulator>(*simulator));
  EXPECT_EQ(qv::as<DatabaseSourceDTOCase::simulator>(*simulator)->source.path, std::vector<std::string>{"x.sqlite"});

  for (const auto& text : {testing::golden("database", "DatabaseSourceDTO.unsupported"),
                           testing::lenientGolden("database", "DatabaseSourceDTO.unsupported"),
                           testing::lenientGolden("database", "DatabaseSourceDTO.nullFile")}) {
    const auto source = fromJson<DatabaseSourceDTO>(text);
    ASSERT_TRUE(source) << text;
    EXPECT_TRUE(qv::is<DatabaseSourceDTOCase::unsupported>(*source)) << text;
  }
  EXPECT_EQ(jsonText(DatabaseSourceDTO{DatabaseSourceDTOCase::unsupported{}}), "{}");
}

TEST(DatabaseSource, WritesOneKeyPerCase) {
  EXPECT_EQ(jsonText(fileSource()),
            testing::golden("database", "DatabaseSourceDTO.file"));
  const DatabaseSourceDTO connection =
      DatabaseSourceDTOCase::connection{{domain::DatabaseConnectionID{uuid(otherText)}}};
  EXPECT_EQ(jsonText(connection), testing::golden("database", "DatabaseSourceDTO.connection"));
  const domain::SimulatorStoreReference reference{uuid(otherText), "group.app", {"Library", "db.sqlite"}};
  EXPECT_EQ(toDomain(toDTO(reference)), reference);
}

TEST(DatabaseValue, WritesOnlyTheFieldsOfItsKind) {
  const double infinity = std::numeric_limits<double>::infinity();
  const std::pair<domain::DatabaseValue, std::string_view> cases[] = {
      {value::null{}, "null"},
      {value::integer{-7}, "integer"},
      {value::real{2.5}, "real"},
      {value::real{infinity}, "infinity"},
      {value::real{-infinity}, "negativeInfinity"},
      {value::text{"hello", std::nullopt}, "text"},
      {value::text{"hel", 5000}, "cutText"},
      {value::blob{qv::Bytes{1, 2, 3}, 1000}, "blob"},
      // JSON has no NaN: it travels as a real without number and reads back as null.
      {value::real{std::nan("")}, "notANumber"},
  };
  for (const auto& [cell, name] : cases)
    EXPECT_EQ(jsonText(toDTO(cell)), testing::golden("database", "DatabaseValueDTO." + std::string(name)));
}

TEST(DatabaseValue, ReadsEachKindByItsRules) {
  const double infinity = std::numeric_limits<double>::infinity();
  const std::pair<std::string_view, domain::DatabaseValue> cases[] = {
      {"nullWithInteger", value::null{}},
      {"integerWithoutNumber", value::null{}},
      {"integerWithText", value::integer{9}},
      {"realWithText", value::real{1.5}},
      {"infinityRead", value::real{infinity}},
      {"negativeInfinityRead", value::real{-infinity}},
      {"lowerCaseInfinity", value::null{}},
      {"realWithoutNumber", value::null{}},
      {"textWithoutText", value::text{"", std::nullopt}},
      {"textWithCount", value::text{"ab", 70}},
      {"blobWithoutCount", value::blob{qv::Bytes{1, 2, 3}, 3}},
      {"blobWithCount", value::blob{qv::Bytes{1, 2, 3}, 1000}},
      {"blobWithoutPrefix", value::blob{qv::Bytes{}, 0}},
  };
  for (const auto& [name, expected] : cases) {
    const auto dto = fromJson<DatabaseValueDTO>(testing::golden("database", "DatabaseValueDTO." + std::string(name)));
    ASSERT_TRUE(dto) << name;
    EXPECT_EQ(toDomain(*dto), expected) << name;
  }
}

TEST(DatabaseSchema, WritesEditableOnlyWhenTrueAndReadsUnknownKindsAsTables) {
  domain::DatabaseObject table{"users", "public", domain::DatabaseObjectKind::table, {}, false, std::nullopt};
  table.columns = {{"id", "INTEGER", true, 1, std::nullopt}, {"org", "INTEGER", true, 2, "0"},
                   {"name", std::nullopt, false, 0, std::nullopt}};
  const domain::DatabaseSchema schema{domain::DatabaseReadMode::snapshot, "wal", 4096, std::nullopt, {table}, false};
  const auto text = jsonText(toDTO(schema));
  EXPECT_EQ(text, testing::golden("database", "DatabaseSchemaDTO.snapshot"));
  EXPECT_EQ(toDomain(*fromJson<DatabaseSchemaDTO>(text)), schema);
  EXPECT_EQ(toDomain(toDTO(schema.with(true))), schema.with(true));
  EXPECT_TRUE(toDTO(schema.with(true)).editable);

  for (const auto& [kind, expected] : {std::pair{"view", domain::DatabaseObjectKind::view},
                                       {"virtualTable", domain::DatabaseObjectKind::virtualTable},
                                       {"table", domain::DatabaseObjectKind::table},
                                       {"materializedView", domain::DatabaseObjectKind::table}}) {
    DatabaseObjectDTO object{"o", std::nullopt, kind, false, std::nullopt, {}};
    EXPECT_EQ(toDomain(object).kind, expected) << kind;
  }
}

TEST(DatabaseCandidates, ARequestWithoutWorkspaceAsksForAll) {
  for (const auto& text : {testing::golden("database", "DatabaseCandidatesRequest.all"),
                           testing::lenientGolden("database", "DatabaseCandidatesRequest.all")}) {
    const auto request = fromJson<DatabaseCandidatesRequest>(text);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->workspace);
  }
  const domain::DatabaseCandidates candidates{
      {{domain::WorkspacePath{domain::WorkspaceID{uuid(workspaceText)}, {"db", "x.sqlite"}}, 10, sampleTime()}}, true};
  EXPECT_EQ(jsonText(toDTO(candidates)), testing::golden("database", "DatabaseCandidatesDTO.truncated"));
}

DatabaseRowsRequest rowsRequest(std::int64_t offset, std::int64_t limit, std::optional<std::string> search) {
  return DatabaseRowsRequest{fileSource(), "t", std::nullopt, {}, std::nullopt, offset, limit, std::move(search)};
}

TEST(DatabaseRowsRequest, BoundsOffsetAndLimit) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {0, 0, 0, 1},     {5, -5, 5, 1},    {-3, 1, 0, 1}, {0, 2, 0, 2},
      {0, 500, 0, 500}, {0, 501, 0, 500}, {7, std::numeric_limits<std::int64_t>::max(), 7, 500},
  };
  for (const auto& [offset, limit, expectedOffset, expectedLimit] : cases) {
    const auto query = toDomain(rowsRequest(offset, limit, std::nullopt));
    EXPECT_EQ(query.offset, expectedOffset);
    EXPECT_EQ(query.limit, expectedLimit);
  }
}

TEST(DatabaseRowsRequest, CutsTheSearchToTwoHundredCharactersBeforeTrimming) {
  std::string decomposed;
  for (int index = 0; index < 250; ++index) decomposed += "e\xCC\x81";  // "e" + COMBINING ACUTE ACCENT
  std::string expectedDecomposed;
  for (int index = 0; index < 200; ++index) expectedDecomposed += "e\xCC\x81";
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::string(300, 'a'), std::string(200, 'a')},
      {decomposed, expectedDecomposed},
      {std::string(" \n\t \r\n"), std::nullopt},
      {std::string("  ab  "), std::string("ab")},
      {std::string("a b"), std::string("a b")},
      {std::string(200, ' ') + "word", std::nullopt},
      {std::string(""), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [search, expected] : cases) EXPECT_EQ(toDomain(rowsRequest(0, 10, search)).search, expected);
}

TEST(DatabaseRowsRequest, ConvertsFiltersAndRequiresTheFilterList) {
  const auto request = fromJson<DatabaseRowsRequest>(testing::lenientGolden("database", "DatabaseRowsRequest.filtered"));
  ASSERT_TRUE(request);
  const auto query = toDomain(*request);
  EXPECT_EQ(query.namespace_, "main");
  ASSERT_EQ(query.filters.size(), 2u);
  EXPECT_EQ(query.filters[0], (domain::DatabaseFilter{"a", domain::DatabaseFilterRelation::isNull, std::nullopt}));
  EXPECT_EQ(query.filters[1].value, domain::DatabaseValue(value::real{-std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(query.sort, (domain::DatabaseSort{"a", true}));
  // Converting a domain query keeps it unbounded: the device side sends what it asked for.
  EXPECT_EQ(toDTO(fileSource(), query).filters, request->filters);
}

TEST(DatabaseQueryRequest, LeavesLimitAndMissingOffsetAsSent) {
  const auto request = fromJson<DatabaseQueryRequest>(testing::golden("database", "DatabaseQueryRequest.withoutOffset"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->limit, 100000);
  EXPECT_FALSE(request->offset);
}

TEST(DatabasePage, WritesWholeMillisecondsAndOmitsAbsentStop) {
  using std::chrono::microseconds;
  const domain::DatabasePage page{{{"id", "INTEGER"}, {"note", std::nullopt}},
                                  {{value::integer{1}, value::null{}}},
                                  true,
                                  std::nullopt,
                                  domain::DatabaseReadMode::live,
                                  microseconds(2'000'500)};
  const auto text = jsonText(toDTO(page));
  EXPECT_EQ(text, testing::golden("database", "DatabasePageDTO.rows"));
  EXPECT_EQ(toDomain(*fromJson<DatabasePageDTO>(text)).elapsed, std::chrono::milliseconds(2000));
  EXPECT_EQ(wholeMilliseconds(microseconds(999)), 0);
  EXPECT_EQ(wholeMilliseconds(microseconds(1'999'900)), 1999);
  EXPECT_EQ(jsonText(toDTO(domain::DatabasePage{})),
            testing::golden("database", "DatabasePageDTO.empty"));

  EXPECT_EQ(fromJson<DatabasePageDTO>(testing::golden("database", "DatabasePageDTO.stoppedByBytes"))->stoppedBy,
            domain::DatabaseStop::bytes);
}

TEST(DatabaseChange, OmitsAnUnreportedRowCount) {
  const domain::DatabaseChange change{"UPDATE", std::nullopt, std::chrono::microseconds(999)};
  EXPECT_EQ(jsonText(toDTO(change)), testing::golden("database", "DatabaseChangeDTO.uncounted"));
  const domain::DatabaseChange counted{"DELETE", 3, std::chrono::milliseconds(12)};
  EXPECT_EQ(toDomain(toDTO(counted)), counted);
}

TEST(DatabaseRowKey, NamesARowOnlyWithExactlyOneShape) {
  const DatabaseRowKeyDTO::Column one{"id", toDTO(value::integer{5})};
  const std::pair<std::string_view, std::optional<domain::DatabaseRowKey>> cases[] = {
      {"rowid", domain::DatabaseRowKeyCase::rowid{7}},
      {"columns", domain::DatabaseRowKeyCase::columns{{{"id", value::integer{5}}}}},
      {"rowidAndNoColumns", std::nullopt},
      {"rowidAndColumns", std::nullopt},
      {"noColumns", std::nullopt},
      {"empty", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    const auto key = fromJson<DatabaseRowKeyDTO>(testing::golden("database", "DatabaseRowKeyDTO." + std::string(name)));
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(toDomain(*key), expected) << name;
  }
  const domain::DatabaseRowKey rowid = domain::DatabaseRowKeyCase::rowid{42};
  EXPECT_EQ(toDomain(toDTO(rowid)), rowid);
  const domain::DatabaseRowKey columns =
      domain::DatabaseRowKeyCase::columns{{{"a", value::text{"x", std::nullopt}}, {"b", value::integer{2}}}};
  EXPECT_EQ(toDomain(toDTO(columns)), columns);
}

TEST(DatabaseUpdateCell, AnEditWithoutUsableKeyHasNoCellUpdate) {
  const domain::DatabaseCellUpdate update{"t", domain::DatabaseRowKeyCase::rowid{3}, "c", value::integer{1},
                                          value::text{"new", std::nullopt}};
  const auto key = uuid(otherText);
  auto request = toDTO(fileSource(), update, key);
  EXPECT_EQ(toDomain(request), update);
  EXPECT_EQ(fromJson<DatabaseUpdateCellRequest>(jsonText(request)), request);
  request.key = DatabaseRowKeyDTO{3, std::vector<DatabaseRowKeyDTO::Column>{}};
  EXPECT_FALSE(toDomain(request));
  EXPECT_EQ(jsonText(updateCellResponse(value::integer{2})), testing::golden("database", "DatabaseUpdateCellResponse.integer"));
}

TEST(DatabaseConnections, ListsEngineAndEncryptionAndReadsUnknownTextsLeniently) {
  const domain::DatabaseConnectionSummary mysql{domain::DatabaseConnectionID{uuid(otherText)},
                                                "Orders",
                                                domain::DatabaseEngine::mysql,
                                                "db.example",
                                                3306,
                                                "orders",
                                                domain::DatabaseEncryption::verified,
                                                true};
  EXPECT_EQ(jsonText(toDTO(mysql)), testing::golden("database", "DatabaseConnectionDTO.mysql"));
  EXPECT_EQ(toDomain(toDTO(mysql)), mysql);
  auto dto = toDTO(mysql);
  dto.encryption = "prefer";
  EXPECT_EQ(toDomain(dto)->encryption, domain::DatabaseEncryption::none);
  dto.engine = "sqlserver";
  EXPECT_FALSE(toDomain(dto));
}

TEST(DatabaseSimulatorStores, KeepsPathComponentsAndReadsUnknownKindsAsApp) {
  const domain::SimulatorStore store{{uuid(otherText), "group.com.example", {"Library", "Data", "model.sqlite"}},
                                     "iPhone 15",
                                     std::nullopt,
                                     true,
                                     domain::SimulatorContainerKind::group,
                                     std::nullopt,
                                     2048,
                                     sampleTime()};
  const auto text = jsonText(toDTO(domain::SimulatorStores{{store}, true}));
  EXPECT_EQ(text, testing::golden("database", "DatabaseSimulatorStoresDTO.group"));
  EXPECT_EQ(toDomain(*fromJson<DatabaseSimulatorStoresDTO>(text)).stores.front(), store);
  auto dto = toDTO(store);
  dto.containerKind = "plugin";
  EXPECT_EQ(toDomain(dto).containerKind, domain::SimulatorContainerKind::app);
  EXPECT_EQ(toDTO(toDomain(dto).reference).path, store.reference.path);
  const auto nullRuntime = fromJson<DatabaseSimulatorStoreDTO>(
      testing::lenientGolden("database", "DatabaseSimulatorStoreDTO.nullRuntime"));
  ASSERT_TRUE(nullRuntime);
  EXPECT_FALSE(toDomain(*nullRuntime).runtime);
  EXPECT_EQ(jsonText(toDTO(domain::SimulatorStores{})), testing::golden("database", "DatabaseSimulatorStoresDTO.empty"));
}

TEST(DatabaseLimits, ClampsPageRowsAndKnowsDatabaseFileNames) {
  for (const auto& [rows, expected] : {std::pair<std::int64_t, std::int64_t>{-5, 1}, {0, 1}, {1, 1}, {2, 2},
                                       {499, 499}, {500, 500}, {501, 500}})
    EXPECT_EQ(DatabaseLimits::clampPageRows(rows), expected) << rows;

  for (const auto& [path, expected] :
       {std::pair<std::string_view, bool>{"App.SQLITE", true}, {"x.store", true}, {"dir.db/notes.db3", true},
        {"backup.sqlite.bak", false}, {"sqlite", false}, {"notes.txt", false}, {"folder.sqlite/readme", false},
        {"", false}, {".db", true}})
    EXPECT_EQ(DatabaseFileNames::isCandidate(path), expected) << path;
  EXPECT_EQ(DatabaseFileNames::extensions().size(), 8u);

  EXPECT_EQ(DatabaseLimits::pageReader, (DatabaseReaderLimits{std::chrono::seconds(5), 1'048'576, 4096, 64, 65'536,
                                                              std::chrono::seconds(1), 500}));
  EXPECT_EQ(DatabaseExportLimits::reader,
            (DatabaseReaderLimits{std::chrono::seconds(30), 33'554'432, 1'048'576, 1'048'576, 65'536,
                                  std::chrono::seconds(1), 100'000}));
}

TEST(DatabaseExport, WritesOnlyTheKeysItHasAndMatchesDestinationsExactly) {
  const DatabaseExportResponse response{12, 3, 400, std::nullopt, "orders.csv", std::nullopt, std::nullopt};
  EXPECT_EQ(jsonText(response), testing::golden("database", "DatabaseExportResponse.plain"));
  const auto read = fromJson<DatabaseExportResponse>(
      testing::lenientGolden("database", "DatabaseExportResponse.stoppedByRows"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->savedPath);
  EXPECT_EQ(read->stoppedBy, domain::DatabaseStop::rows);
  EXPECT_EQ(qv::fromRaw<DatabaseExportDestination>("device"), DatabaseExportDestination::device);
  EXPECT_FALSE(qv::fromRaw<DatabaseExportDestination>("Mac"));
}

TEST(DatabaseContracts, EveryPayloadRoundTrips) {
  const auto key = uuid(otherText);
  const domain::DatabaseConnectionID connectionID{key};
  const DatabaseSourceDTO simulator = DatabaseSourceDTOCase::simulator{{key, "app", {"a.sqlite"}}};
  const auto cell = toDTO(value::text{"x", 9});
  expectRoundTrip(fileSource());
  expectRoundTrip(simulator);
  expectRoundTrip(DatabaseSourceDTO{DatabaseSourceDTOCase::connection{{connectionID}}});
  expectRoundTrip(DatabaseSourceDTO{DatabaseSourceDTOCase::unsupported{}});
  expectRoundTrip(toDTO(value::blob{qv::Bytes{0xFF}, 40}));
  expectRoundTrip(DatabaseCandidatesRequest{key});
  expectRoundTrip(DatabaseCandidatesDTO{{{key, {"a.db"}, 1, sampleTime()}}, false});
  expectRoundTrip(DatabaseSchemaRequest{simulator});
  expectRoundTrip(DatabaseSchemaDTO{domain::DatabaseReadMode::live, std::nullopt, std::nullopt, "16.1",
                                    {{"v", "s", "view", true, 4, {{"c", "text", false, 0, "'x'"}}}}, true});
  expectRoundTrip(DatabaseRowsRequest{simulator, "t", "s", {{"c", domain::DatabaseFilterRelation::contains, cell}},
                                      DatabaseSortDTO{"c", false}, 5, 50, "find"});
  expectRoundTrip(DatabaseQueryRequest{fileSource(), "select * from t", 10, 20});
  expectRoundTrip(DatabasePageDTO{{{"c", std::nullopt}}, {{cell}}, true, domain::DatabaseStop::bytes,
                                  domain::DatabaseReadMode::snapshot, 15});
  expectRoundTrip(DatabaseExecuteRequest{DatabaseSourceDTOCase::connection{{connectionID}}, "delete from t", key});
  expectRoundTrip(DatabaseChangeDTO{"INSERT", 1, 3});
  DatabaseUpdateCellRequest update{fileSource(), "t", {}, "c", cell, toDTO(value::null{}), key};
  update.key.columns.emplace().push_back({"id", cell});
  expectRoundTrip(update);
  expectRoundTrip(DatabaseUpdateCellResponse{cell});
  expectRoundTrip(DatabaseConnectionsDTO{{{connectionID, "n", "postgresql", "h", 5432, "d", "none", false}}});
  expectRoundTrip(DatabaseSimulatorStoresDTO{
      {{key, "iPad", "iOS 17.2", false, "c", "app", "Notes", {"p.sqlite"}, 7, sampleTime(5)}}, false});
  expectRoundTrip(DatabaseExportRequest{fileSource(), "select 1", DatabaseExportDestination::device});
  expectRoundTrip(DatabaseExportResponse{1, 2, 3, domain::DatabaseStop::rows, "x.csv", "~/Downloads/x.csv",
                                         DownloadStartDTO{key, 3, qv::Bytes{1, 2}, {sampleTime(), 3}}});
}

}  // namespace
}  // namespace qv::contracts
