// A test suite against one CI service's personality of the shared HTTPS stand-in: the state fixture of
// golden/<area>/state.json served afresh for each test, and a provider built by the provider factory.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "CICDKit/PipelineProviders.h"
#include "StandInTest.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {

class PersonalityTest : public StandInTest {
 protected:
  PersonalityTest(std::string personality, domain::CIProviderKind kind, std::string apiPath,
                  std::string token)
      : personality_(std::move(personality)),
        kind_(kind),
        apiPath_(std::move(apiPath)),
        token_(std::move(token)) {}

  static inline const domain::CIAccountID accountID{
      qv::Uuid::parse("5a1c3b0e-7d2f-4e61-9a3b-2c4d5e6f7a8b").value()};

  asio::io_context context;
  std::shared_ptr<CurlTransport> transport =
      std::make_shared<CurlTransport>(context.get_executor(), std::chrono::seconds(5));
  test::TemporaryFolder stateFolder;
  qv::Json state;
  std::shared_ptr<PipelineProvider> provider;

  static std::filesystem::path goldenFolder(const std::string& area) {
    const char* source = std::getenv("QV_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/CICDKit/golden" / area;
  }

  void SetUp() override {
    StandInTest::SetUp();
    standIn.setRoutes("[]");
    const auto golden = goldenFolder(personality_ + "-api");
    std::ifstream in(golden / "state.json");
    state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    for (const auto& entry : std::filesystem::directory_iterator(golden))
      if (entry.path().filename() != "state.json")
        std::filesystem::copy_file(entry.path(), stateFolder.path() / entry.path().filename());
    serve();
    useToken(token_);
  }
  // Serves the state as it now stands, from scratch.
  void serve() {
    std::ofstream(stateFolder.path() / "state.json") << state.dump();
    standIn.setPersonality(personality_, stateFolder.path());
  }
  // A new provider (with a new client) presenting this token.
  void useToken(std::string token) {
    auto tokens = std::make_shared<InMemoryTokenStore>(
        std::unordered_map<domain::CIAccountID, std::string>{{accountID, std::move(token)}});
    const domain::CIAccount account{accountID, kind_, domain::Url::parse(standIn.url(apiPath_)).value(),
                                    "ann",     "",    {}};
    provider = NetworkProviderFactory(
                   transport, tokens, [] { return qv::timestampFromMicroseconds(0); }, pipelineProviders())
                   .makeProvider(account);
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  std::vector<qv::Json> logged() {
    std::vector<qv::Json> out;
    for (const auto& line : standIn.requests()) out.push_back(qv::parseJson(line).value());
    return out;
  }
  // "METHOD target" of each request so far.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& request : logged())
      out.push_back(request["method"].get<std::string>() + " " + request["target"].get<std::string>());
    return out;
  }
  static qv::Json bodyOf(const qv::Json& request) {
    return qv::parseJson(request["body"].get<std::string>()).value();
  }

 private:
  std::string personality_;
  domain::CIProviderKind kind_;
  std::string apiPath_;
  std::string token_;
};

}  // namespace qv::cicd
